#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "gui/text/text_widget.h"

namespace quillon {

// What an entry edits: the parameter (or any other owner of a text) it
// takes its text from when an edit starts and hands the text to on commit.
class NumericKeypad;

class EntryBinding {
 public:
  virtual ~EntryBinding() = default;
  // The committed text as UTF-8; empty for a password.
  virtual std::string editText() = 0;
  // Takes a committed text (at most kEditBufferBytes - 1 bytes of UTF-8).
  virtual bool commit(const char* utf8) = 0;
  virtual bool masked() const { return false; }
  virtual int32_t maxChars() const = 0;
  virtual int32_t widthChars() const { return 0; }
  virtual bool altStyle() const { return false; }
  // Stored values the entry's context menu can bring back: variant 1 the
  // factory default, 2 the value last loaded.
  virtual bool canRestore() const { return false; }
  virtual bool storedAvailable(int32_t /*variant*/) { return false; }
  virtual bool differsFromStored(int32_t /*variant*/) { return false; }
  virtual std::string storedText(int32_t /*variant*/) { return {}; }
  virtual bool restoreStored(int32_t /*variant*/) { return false; }
  // Why the last commit was refused, in words for the operator; empty for
  // the entry's own general message.
  virtual std::string refusalReason() const { return {}; }
};

// The editable text field: caret, selection, mouse selection by
// characters, units and lines, the editing keys, the clipboard, one digit
// at a time with a rotary knob, commit and cancel against its binding.
class TextEntry : public TextWidget {
 public:
  // The edit buffer a committed text goes through, terminator included.
  static constexpr int32_t kEditBufferBytes = 8192;
  static constexpr int32_t kNone = -1000;

  TextEntry(WidgetContext* context, EntryBinding* binding, bool pushOut, bool multiLine);
  ~TextEntry() override;

  void updateHoverState() override;
  bool hoverFromChild(int direction, Widget* from) override;
  bool yieldsHover() const override;
  void visibleAreaChanged() override;  // the caret rectangle
  void positionChildren() override;    // keeps the caret visible
  void wrapLines() override;
  void applyFont() override;
  bool setMinChars(int32_t count) override;
  void reserveText() override;
  void drawOverlay(Canvas& canvas) override;
  Point textOffset() const override { return scroll; }
  bool isEditing() const override { return editing != 0; }
  void textChanged() override;      // keeps the copy an edit without binding cancels to
  bool measureChildren() override;  // asks for at most the normal width
  virtual bool commitText();        // 87

  bool setWidthChars(int32_t minimum, int32_t maximum);
  void pressAt(int32_t index);
  void setCaret(int32_t index, bool moveAnchor, bool keepVisible);
  void setSelection(int32_t a, int32_t b);
  void selectAll();
  // Commits an open edit (a read-only one is cancelled); starts one on an
  // idle entry that is current. A refused commit keeps the edit open.
  void activate();
  void cancelEdit();
  bool restoreText();
  bool typeCharacter();
  void requestPaste();
  void pasteClipboard();
  bool copySelection();
  bool cutSelection();
  void rotaryStep(bool up);
  void rotaryPush();

  // The entry holds the hover and the hover is active.
  bool isCurrent() const;
  const HighlightRange* selection() const {
    return currentHighlight >= 0 ? &highlights[static_cast<size_t>(currentHighlight)] : nullptr;
  }
  int32_t length() const { return static_cast<int32_t>(text.size()); }

  uint8_t pushOut = 0;
  uint8_t multiLine = 0;
  Widget* slider = nullptr;
  Point scroll;
  int32_t maxChars = 0;
  uint8_t editable = 1;
  uint8_t editing = 0;
  uint8_t modified = 0;
  int32_t caret = kNone;
  int32_t anchor = kNone;
  int32_t pressIndex = kNone;
  Rect caretRect;
  int32_t dragUnit = 0;
  Point pressPos{kNone, kNone};
  uint8_t altStyle = 0;
  // The on-screen keypad: an edit started while the entry is editable
  // points it at the entry and shows it; the end of the edit (or of the
  // entry) hides it again.
  NumericKeypad* keyboard = nullptr;
  uint8_t digitMode = 0;
  std::u32string savedText;
  uint8_t secret = 0;
  EntryBinding* binding = nullptr;
  uint8_t pastePending = 0;
  // The reason the last commit was refused (shown in the tooltip), or empty.
  std::string refusal;
  // Run when an open edit ends (committed or cancelled): a slider shows its
  // bar again.
  std::function<void()> editEnded;

 private:
  // The on-screen keypad erases ranges as the entry's own keys do.
  friend class NumericKeypad;
  void beginEdit(int32_t caretAt, bool keepVisible);
  void releaseKeyboard();
  void preparePress();
  void removeRange(int32_t from, int32_t to);
  void insertAt(int32_t at, char32_t c);
  bool deleteSelection();
  void caretHorizontal(bool right);
  void caretVertical(bool down);
  void caretHomeEnd(bool end);
  void backspace();
  void deleteForward();
  void dragTo(int32_t q);
  void showRefusal();
  void offerRestore(int32_t row, int32_t variant);
  // Unit and line arithmetic on the text.
  int32_t unitStartBefore(int32_t index) const;
  int32_t unitEndAfter(int32_t index) const;
  HighlightRange unitAt(int32_t index) const;
  int32_t lineStart(int32_t index) const;
  int32_t lineEnd(int32_t index) const;
  bool controlHeld() const;
  int handleCode(int code);
  template <int Variant>
  static int restoreStoredValue(void* data, void** /*slot*/) {
    auto* entry = static_cast<TextEntry*>(data);
    if (!entry->binding->restoreStored(Variant)) return 0;
    entry->cancelEdit();  // ends an open edit and shows the restored text
    return 1;
  }
  template <int... Codes>
  void registerHandlers(std::integer_sequence<int, Codes...>) {
    (addMessageHandler(Codes, {this, &TextEntry::onMessage<Codes>}), ...);
  }
  template <int Code>
  static int onMessage(void* data, void** /*slot*/) {
    return static_cast<TextEntry*>(data)->handleCode(Code);
  }

  FrameRecord entryFrame_;
};

}  // namespace quillon
