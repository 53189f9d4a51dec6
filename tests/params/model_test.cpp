/*
 * Exercises the model's parameter list and id table, page ranges, translation files, the session's
 * auto-save and the locking of update passes. Most tests fill an empty model by hand and then
 * query it. The auto-save tests replace the wait and the save with their own functions, so no test
 * waits for the real quiet period. The last test runs updates from several threads at once.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "params/lists/pages.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"

namespace quillon {

namespace {

class ModelTest : public testing::Test {
 protected:
  ModelTest() : model(new Model(&session)) { session.model = model.get(); }

  // Appends at the end, so an item's index equals the number of items added before it. The tests
  // below rely on that for their expected indexes.
  Parameter* add(Parameter* p) {
    model->addItem(p, model->count());
    return p;
  }
  PSubLevel* page(int32_t id, int32_t level) {
    return static_cast<PSubLevel*>(
        add(new PSubLevel(model.get(), 8, 8, id, level, nullptr, nullptr, "Page")));
  }
  Parameter* item(int32_t id, const char* name = "Item") {
    return add(new PHr(model.get(), 8, 8, id, name));
  }

  // Must stay above the model, which is built with its address and has to be destroyed first.
  InstanceSession session;
  std::unique_ptr<Model> model;
};

// A repeated id still takes a place in the list, but the lookup by id keeps pointing to the item
// registered first.
TEST_F(ModelTest, RegistrationKeepsOrderAndFirstIdWins) {
  Parameter* a = item(5, "first");
  Parameter* b = item(7);
  Parameter* again = item(5, "second");
  ASSERT_EQ(model->count(), 3);
  EXPECT_EQ(model->at(0), a);
  EXPECT_EQ(model->at(1), b);
  EXPECT_EQ(model->at(2), again);
  EXPECT_EQ(model->getParam(5), a);
  EXPECT_EQ(model->indexOf(5), 0);
  EXPECT_EQ(model->indexOf(7), 1);
}

TEST_F(ModelTest, GetParamRejectsIdsOutsideTheTable) {
  item(0);
  // The highest id that the lookup accepts. An item beyond it, or with a negative id, can be
  // reached by index only, which is why the count below is 4.
  item(100714);
  item(-1);      // stays in the list only
  item(100715);  // likewise
  EXPECT_NE(model->getParam(0), nullptr);
  EXPECT_NE(model->getParam(100714), nullptr);
  for (int32_t id : {-1, -9999, 100715, 100716, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(model->getParam(id), nullptr) << id;
    EXPECT_EQ(model->indexOf(id), -1) << id;
  }
  EXPECT_EQ(model->getParam(42), nullptr);
  EXPECT_EQ(model->count(), 4);
}

// A range begins just after the page itself and its end is exclusive. Page 22001 at index 1 runs
// over the deeper page 22002 and stops at 22003, a page of its own level, giving 2 to 5. Page
// 22004 has no page after it, so its range ends with the list at 9.
TEST_F(ModelTest, FindLevelStopsAtNextPageOfSameOrHigherLevel) {
  page(22000, 0);  // 0
  page(22001, 1);  // 1
  item(1);         // 2
  page(22002, 2);  // 3
  item(2);         // 4
  page(22003, 1);  // 5
  item(3);         // 6
  page(22004, 0);  // 7
  item(4);         // 8
  struct Case {
    int32_t page;
    int32_t begin;
    int32_t end;
  };
  for (const Case& c : {Case{22000, 1, 7}, Case{22001, 2, 5}, Case{22002, 4, 5}, Case{22003, 6, 7},
                        Case{22004, 8, 9}}) {
    IndexRange r = model->findLevel(c.page);
    EXPECT_EQ(r.begin, c.begin) << c.page;
    EXPECT_EQ(r.end, c.end) << c.page;
  }
}

TEST_F(ModelTest, FindLevelOfNonPageReportsAndGivesWholeList) {
  page(22000, 0);
  item(1);
  // One id of an item that is no page, one unused id and two outside the table must all fall back
  // in the same way.
  for (int32_t id : {1, 555, -1, 100715}) {
    testing::internal::CaptureStderr();
    IndexRange r = model->findLevel(id);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.begin, 0);
    EXPECT_EQ(r.end, 2);
    EXPECT_EQ(err, "Error: Attempting to find Level of parameter " + std::to_string(id) +
                       " which is not a PSubLevel. Using ALL parameters instead.\n");
  }
}

// The first equals sign without a backslash separates the two sides, and blanks around both are
// dropped. An escaped sign stays in the key with its backslash, a written \n in the value becomes
// a line break, and a carriage return at the line end is removed. A later duplicate replaces the
// earlier one. The last line has only an escaped sign, so it gives no entry and four remain.
TEST_F(ModelTest, TranslationLinesFollowTheFileRules) {
  model->parseTranslationLines(
      "Band {0} gain    =   Banda {0} ganancia  \n"
      "a\\=b = c\n"
      "Two lines = one\\ntwo\r\n"
      "no separator here\n"
      "Dup = old\n"
      "Dup = new\n"
      "x \\= y\n");
  EXPECT_EQ(model->translations.at("Band {0} gain"), "Banda {0} ganancia");
  EXPECT_EQ(model->translations.at("a\\=b"), "c");
  EXPECT_EQ(model->translations.at("Two lines"), "one\ntwo");
  EXPECT_EQ(model->translations.at("Dup"), "new");
  EXPECT_EQ(model->translations.count("no separator here"), 0u);
  EXPECT_EQ(model->translations.size(), 4u);
}

TEST_F(ModelTest, LoadTranslationReadsFileAndRetranslatesNames) {
  Parameter* p = item(1, "Band 3 gain");
  std::string folder = testing::TempDir();
  {
    // The inner block closes the file, which flushes the text to disk before the model reads it.
    std::ofstream file(folder + "/Testish.qll");
    file << "Band {0} gain = Banda {0} ganancia\n";
  }
  model->loadTranslation(folder.c_str(), "Testish");
  // The number in the name matches {0} in the pattern and is put back into the translated text.
  EXPECT_STREQ(p->name(), "Banda 3 ganancia");
  EXPECT_TRUE(p->captionChanged.test(0));
  // A language that can't be found empties the table, and the names return to their untranslated
  // form.
  model->loadTranslation(folder.c_str(), "Missing");
  EXPECT_TRUE(model->translations.empty());
  EXPECT_STREQ(p->name(), "Band 3 gain");
}

TEST_F(ModelTest, BuiltinLanguageBlockIsUsedWhenNamed) {
  Parameter* p = item(1, "Gain");
  model->builtinLanguages.emplace_back("Inside.qll", "Gain = Verstaerkung\n");
  // The folder doesn't exist, so the text can come only from the built-in block, found by the
  // language name with .qll added.
  model->loadTranslation("/nonexistent", "Inside");
  EXPECT_STREQ(p->name(), "Verstaerkung");
}

TEST_F(ModelTest, ExportWritesPaddedLinesOnceAndOtherSettingsPattern) {
  // Both names reduce to the same pattern, "Band {0} gain", so they share one line. The name "-"
  // gets none.
  item(1, "Band 3 gain");
  item(2, "Band 4 gain");
  item(3, "-");
  model->translations["Band {0} gain"] = "Banda {0}";
  std::string folder = testing::TempDir();
  model->exportTranslations(folder.c_str(), nullptr);
  std::ifstream file(folder + "/Export.qll");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  // The key is padded to 194 characters before the equals sign: 13 characters and 181 blanks here,
  // 20 and 174 in the next line. A pattern without a translation is written with an empty right
  // side.
  EXPECT_EQ(lines[0], "Band {0} gain" + std::string(194 - 13, ' ') + "= Banda {0}");
  EXPECT_EQ(lines[1], "Other '{0}' settings" + std::string(194 - 20, ' ') + "= ");
  EXPECT_EQ(model->translations.count("Other '{0}' settings"), 1u);
}

TEST_F(ModelTest, CompositeDisplayRangeFollowsFmSwitches) {
  // The model holds no parameters here, so this is the range used when the FM switches are absent.
  EXPECT_EQ(model->compositeDisplayRange(), 24000);
}

TEST(AutoSave, SavesOnlyAfterAQuietPeriodWithAChangePending) {
  InstanceSession session;
  // The injected clock answers each wait from a script: true = a post came
  // before the quiet period ended, false = the period passed.
  std::vector<bool> script;
  std::vector<int32_t> waited;
  size_t next = 0;
  auto wait = [&](int32_t ms) {
    waited.push_back(ms);
    // Each round takes one entry, so the script needs as many entries as there are rounds.
    return script[next++];
  };
  int saves = 0;
  auto save = [&] { ++saves; };

  // Two posts, then two quiet periods. The third round saves and clears the pending mark, so the
  // fourth has nothing to save.
  script = {true, true, false, false};
  session.autoSavePending = true;
  EXPECT_TRUE(session.autoSaveRound(wait, save));  // change: period restarts
  EXPECT_TRUE(session.autoSaveRound(wait, save));
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(session.autoSaveRound(wait, save));  // quiet: saves
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(session.autoSavePending);
  EXPECT_TRUE(session.autoSaveRound(wait, save));  // quiet, nothing pending
  EXPECT_EQ(saves, 1);
  for (int32_t ms : waited) EXPECT_EQ(ms, 60000);
}

TEST(AutoSave, ThreadSavesAfterPostAndStops) {
  InstanceSession session;
  // Atomic because the test polls it while the auto-save thread counts it up. The name and nice
  // level are plain and are read only after stopAutoSave.
  std::atomic<int> saves{0};
  char threadName[16] = {};
  int niceLevel = 0;
  // A short quiet period stands in for the minute.
  session.startAutoSave(
      [&] {
        pthread_getname_np(pthread_self(), threadName, sizeof threadName);
        // On Linux the nice level belongs to the single thread, so the thread's own id is passed.
        niceLevel = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        ++saves;
      },
      [&](int32_t) {
        timespec t;
        // sem_timedwait takes an absolute deadline on the realtime clock, not a duration.
        clock_gettime(CLOCK_REALTIME, &t);
        t.tv_nsec += 20000000;
        // The nanoseconds must stay below one second or the wait fails with an error. For example,
        // 990000000 + 20000000 becomes one more second and 10000000.
        if (t.tv_nsec >= 1000000000) {
          t.tv_sec++;
          t.tv_nsec -= 1000000000;
        }
        // True means a post arrived and false that the period ran out, the same meaning as in the
        // scripted wait above.
        return sem_timedwait(&session.autoSaveSemaphore, &t) == 0;
      });
  session.markModifiedByUser();
  // Gives the thread about a second to save, and leaves as soon as it has.
  for (int i = 0; i < 200 && saves == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  session.stopAutoSave();
  // Further quiet periods may pass before the stop, but with nothing pending they add no save.
  EXPECT_EQ(saves, 1);
  EXPECT_STREQ(threadName, "Model AutoSave");
  EXPECT_GE(niceLevel, 10);  // runs below the audio and GUI threads
  // An auto-save clears the pending mark only; the session still counts as modified.
  EXPECT_TRUE(session.modified);
}

TEST(ModelConcurrency, UpdateModelFromSeveralViewsIsSerialised) {
  InstanceSession session;
  Model model(&session);
  session.model = &model;
  for (int32_t id = 0; id < 50; ++id) {
    model.addItem(new PHr(&model, 8, 8, id, "Item"), id);
  }
  int32_t passesRun = 0;  // plain: the pass lock must protect it
  // The pass changes every item's state on each run, so two passes at once would race on the items
  // as well as on the counter.
  model.passes.updateVisibility = [&](Model& m) {
    ++passesRun;
    for (int32_t i = 0; i < m.count(); ++i) {
      Parameter* p = m.at(i);
      p->setEnabled(!p->enabled);
      p->setCondition(true, (passesRun & 1) != 0);
    }
  };
  std::vector<std::thread> views;
  for (int32_t view : {0, 1, 2, 3, 10}) {
    views.emplace_back([&, view] {
      for (int round = 0; round < 40; ++round) model.updateModel(&session, view);
    });
  }
  for (std::thread& t : views) t.join();
  // Five views with 40 rounds each make 200 passes. Each update must run the pass once, and an
  // increment lost between threads would leave the count lower.
  EXPECT_EQ(passesRun, 5 * 40);
}

}  // namespace

}  // namespace quillon
