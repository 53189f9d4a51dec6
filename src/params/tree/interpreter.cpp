/*
 * Runs the table of tree rows like a small program and hands the resulting items to the sink.
 * registerTree starts the frame builder, runRows steps through a range, and runRow carries out one
 * row and answers where to go on; loops, conditions and calls come back to runRows for their inner
 * rows. The context carries the index, section and loop values through all of this, so the order
 * of the rows decides what each item gets.
 */
#include "params/tree/interpreter.h"

#include <cstdio>
#include <cstring>

#include "params/tree/sections.h"
#include "params/tree/tree_rows.h"

namespace quillon {

namespace {

// The range is half open: the row at last is not run.
void runRows(TreeContext& ctx, int32_t first, int32_t last);

void printKey(const TreeRow& row, const int32_t* loop, char* out) {
  char key[kTreeTextLength + 1];
  printTreeText(row.key, loop, key, sizeof key);
  if (std::strlen(key) > static_cast<size_t>(kTreeKeyLength)) {
    std::fprintf(stderr, "%s\n", key);
    std::fflush(stderr);
  }
  // The 8 in the format has to agree with kTreeKeyLength.
  std::snprintf(out, kTreeKeyLength + 1, "%.8s", key);
}

void registerItem(TreeContext& ctx, const TreeRow& row) {
  TreeItem item{};
  item.row = &row;
  // A negative idExpr means no offset; one that yields 2 gives row.id + 2.
  item.id = row.id + (row.idExpr >= 0 ? static_cast<int32_t>(treeNumber(row.idExpr, ctx.loop)) : 0);
  item.index = ctx.index;
  std::memcpy(item.loop, ctx.loop, sizeof item.loop);
  item.section = ctx.section;
  printKey(row, ctx.loop, item.key);
  printTreeText(row.entry[0], ctx.loop, item.entry[0], sizeof item.entry[0]);
  printTreeText(row.entry[1], ctx.loop, item.entry[1], sizeof item.entry[1]);
  printTreeText(row.name, ctx.loop, item.name, sizeof item.name);
  item.initialText = "";
  if (row.hasInit) {
    item.initial = row.initValue;
    item.hasInitial = 1;
  } else if (row.initHook >= 0) {
    // Runs before addItem, so the hook can still fill in the initial value or text, but the item
    // itself is not in the sink yet.
    kTreeHooks[row.initHook](ctx, &item);
  }
  // The operations below address the item by its id, so it has to be added first.
  ctx.sink.addItem(item);
  // The factory default leaves the live value alone and comes before the
  // row's own operations.
  if (row.hasDefault)
    ctx.sink.applyPost(item.id, TREE_POST_factory, row.defaultValue, 0, -1, nullptr);
  for (uint8_t k = 0; k < row.postCount; ++k) {
    const TreePost& p = row.post[k];
    if (p.op == TREE_POST_hook) {
      kTreeHooks[p.ref](ctx, &item);
      continue;
    }
    // A negative argument index means unused and gives 0. Arguments are read just before their own
    // operation, so they see what earlier ones changed.
    double a = p.arg[0] >= 0 ? treeRead(p.arg[0], ctx.sink, ctx.loop) : 0;
    double b = p.arg[1] >= 0 ? treeRead(p.arg[1], ctx.sink, ctx.loop) : 0;
    ctx.sink.applyPost(item.id, p.op, a, b, p.ref, p.text);
  }
  ++ctx.index;
}

// Runs one row and answers the row to go on with.
int32_t runRow(TreeContext& ctx, int32_t at) {
  const TreeRow& row = kTreeRows[at];
  if (row.cond >= 0 && row.op != TreeOp::If && !treeCondition(row.cond, ctx.sink.f, ctx.loop)) {
    // A skipped For has to jump over its whole body; any other skipped row is just one row.
    return row.op == TreeOp::For ? row.jump + 1 : at + 1;
  }
  switch (row.op) {
    case TreeOp::Item:
      registerItem(ctx, row);
      return at + 1;
    case TreeOp::Section:
      // Stays in force until the next Section row, also across builder calls.
      ctx.section = row.number;
      return at + 1;
    case TreeOp::For:
      for (int32_t k = 0; k < row.loopCount; ++k) {
        ctx.loop[ctx.depth] = row.loopValues[k];
        ++ctx.depth;
        // A For at row 10 with jump 14 and three values runs rows 11 to 13 three times and goes on
        // at 15. Inner loops use the next slot.
        runRows(ctx, at + 1, row.jump);
        --ctx.depth;
      }
      // Items copy the whole loop array, so a leftover value would show up in items after the
      // loop.
      ctx.loop[ctx.depth] = 0;
      return row.jump + 1;
    case TreeOp::If: {
      int32_t elseRow = row.number;
      if (treeCondition(row.cond, ctx.sink.f, ctx.loop)) {
        // With If at 20, Else at 23 and jump 27, true runs 21 and 22, false runs 24 to 26, and
        // both go on at 28.
        runRows(ctx, at + 1, elseRow >= 0 ? elseRow : row.jump);
      } else if (elseRow >= 0) {
        runRows(ctx, elseRow + 1, row.jump);
      }
      return row.jump + 1;
    }
    case TreeOp::Call:
      registerBuilder(ctx, row.number);
      return at + 1;
    case TreeOp::Hook:
      // There is no item here, so a hook used in such a row must not touch its item argument.
      kTreeHooks[row.number](ctx, nullptr);
      return at + 1;
    case TreeOp::Else:
    case TreeOp::End:
      return at + 1;
  }
  return at + 1;
}

void runRows(TreeContext& ctx, int32_t first, int32_t last) {
  for (int32_t at = first; at < last;) at = runRow(ctx, at);
}

}  // namespace

void printTreeText(const TreeText& text, const int32_t* loop, char* out, int32_t size) {
  if (text.kinds[0] == '\0') {
    // Printed through "%s", so a percent sign in a plain text stays as it is.
    std::snprintf(out, static_cast<size_t>(size), "%s", text.format);
    return;
  }
  double a = treeNumber(text.arg[0], loop);
  double b = text.arg[1] >= 0 ? treeNumber(text.arg[1], loop) : 0;
  bool fa = text.kinds[0] == 'f';
  bool fb = text.kinds[1] == 'f';
  // The generator accepts only %d, %x and %f conversions, matched to these.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (text.kinds[1] == '\0') {
    if (fa)
      std::snprintf(out, static_cast<size_t>(size), text.format, a);
    else
      std::snprintf(out, static_cast<size_t>(size), text.format, static_cast<int>(a));
  } else if (fa && fb) {
    std::snprintf(out, static_cast<size_t>(size), text.format, a, b);
  } else if (fa) {
    std::snprintf(out, static_cast<size_t>(size), text.format, a, static_cast<int>(b));
  } else if (fb) {
    std::snprintf(out, static_cast<size_t>(size), text.format, static_cast<int>(a), b);
  } else {
    // treeNumber's results are held as double; %d and %x need an int, hence the casts.
    std::snprintf(out, static_cast<size_t>(size), text.format, static_cast<int>(a),
                  static_cast<int>(b));
  }
#pragma GCC diagnostic pop
}

const char* treeSectionText(int32_t section) {
  if (section < 0 || section >= kSectionRowCount) return "FAKE DUMMY";
  return sectionStoredText(kSectionRows[section]);
}

void registerBuilder(TreeContext& ctx, int32_t builder) {
  const TreeBuilder& b = kTreeBuilders[builder];
  runRows(ctx, b.first, b.last);
}

void registerTree(TreeContext& ctx) {
  ctx.index = 0;
  ctx.section = -1;
  registerBuilder(ctx, TREE_BUILDER_frame);
}

}  // namespace quillon
