// Edit controls: the key filters of each edit in one table, value text, and the fill colours.
#include "app/controls/edit_controls.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <memory>

#include "controls_kit.h"

namespace {

using tirn::test::GuiApplication;

// One key stroke: a text typed without Ctrl, or Ctrl+V.
struct EditKeys {
  const char* typed = "";
  // When set, typed is ignored and the clipboard text is pasted.
  bool paste = false;
};

// keyClicks sends one key event per character, so an edit can refuse a single character and keep
// the rest.
void TypeInto(QLineEdit* edit, const EditKeys& keys) {
  if (keys.paste) {
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  } else {
    QTest::keyClicks(edit, keys.typed);
  }
}

TEST(EditControls, KeyFiltersOfEveryEdit) {
  GuiApplication();
  // The paste rows expect this text, so it must be on the clipboard before the table runs.
  QGuiApplication::clipboard()->setText(QStringLiteral("42"));
  enum Kind { kEditEx, kNumeric, kNumber };
  struct Row {
    const char* name;
    Kind kind;
    // These two flags reach the CEditEx rows alone; the other two classes run with the settings
    // they are constructed with.
    bool editable;
    bool numeric;
    EditKeys keys;
    const char* expected;
  };
  // The minus separates the filters: CEditEx in numeric mode turns "1a.2-" into "1.2-",
  // CNumericEdit keeps it in "-1.5", and CNumberEdit leaves "1.5".
  const Row rows[] = {
      {"typing off ignores a digit", kEditEx, false, false, {"5"}, ""},
      {"typing off still pastes", kEditEx, false, false, {"", true}, "42"},
      {"typing on takes any character", kEditEx, true, false, {"1a.-"}, "1a.-"},
      {"numbers only drop the letter", kEditEx, true, true, {"1a.2-"}, "1.2-"},
      {"numbers only still paste", kEditEx, true, true, {"", true}, "42"},
      {"numeric edit takes the minus", kNumeric, false, false, {"-1.5x"}, "-1.5"},
      {"numeric edit drops Ctrl+V", kNumeric, false, false, {"", true}, ""},
      {"number edit refuses the minus", kNumber, false, false, {"-1.5"}, "1.5"},
      {"number edit drops Ctrl+V", kNumber, false, false, {"", true}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<QLineEdit> edit;
    if (row.kind == kEditEx) {
      // The flags belong to CEditEx, so they are set before the pointer is moved into the
      // QLineEdit one.
      auto made = std::make_unique<CEditEx>();
      made->m_bEditable = row.editable;
      made->m_bNumeric = row.numeric;
      edit = std::move(made);
    } else if (row.kind == kNumeric) {
      edit = std::make_unique<CNumericEdit>();
    } else {
      edit = std::make_unique<CNumberEdit>();
    }
    TypeInto(edit.get(), row.keys);
    EXPECT_EQ(edit->text().toStdString(), row.expected);
  }
}

TEST(EditControls, ValuesAreWrittenWithPrintfAndReadWithAtof) {
  GuiApplication();
  CEditEx edit;
  edit.SetFloatValue(0.1f);
  EXPECT_EQ(edit.text(), "0.100000");
  edit.SetFloatValue(100000.0f);
  EXPECT_EQ(edit.text(), "100000.000000");
  edit.SetIntValue(-3);
  EXPECT_EQ(edit.text(), "-3");

  // The filter lets "1.2-" through, and reading stops at the trailing minus, which gives 1.2.
  edit.m_bEditable = edit.m_bNumeric = true;
  edit.clear();
  QTest::keyClicks(&edit, "1a.2-");
  EXPECT_DOUBLE_EQ(edit.GetDoubleValue(), 1.2);
  // The start value differs from both results expected below, so an untouched variable would fail.
  float value = -1.0f;
  edit.GetFloatValue(value);
  EXPECT_FLOAT_EQ(value, 1.2f);
  // setText goes round the key filter, which is how letters get into a numeric edit.
  edit.setText("abc");
  edit.GetFloatValue(value);
  EXPECT_EQ(value, 0.0f) << "text that is no number reads as 0";
}

TEST(EditControls, EnableEditSwitchesTheFillAndTheInput) {
  GuiApplication();
  CEditEx edit;
  edit.m_bEditable = true;
  edit.resize(120, 24);
  // A point far to the right in the 120 by 24 box samples the fill, clear of the border and of a
  // short text.
  const QPoint inside(100, 12);
  EXPECT_EQ(tirn::test::PixelOf(&edit, inside.x(), inside.y()), QColor(222, 223, 228));
  EXPECT_EQ(tirn::test::PixelOf(&edit, 0, 0), QColor(125, 125, 125)) << "border";

  edit.EnableEdit(false);
  EXPECT_EQ(tirn::test::PixelOf(&edit, inside.x(), inside.y()), QColor(150, 150, 150));
  QTest::keyClicks(&edit, "7");
  EXPECT_EQ(edit.text(), "") << "a disabled box takes no input";

  // Ending with exactly "7" shows that the key typed while disabled was dropped and not kept for
  // later.
  edit.EnableEdit(true);
  EXPECT_EQ(tirn::test::PixelOf(&edit, inside.x(), inside.y()), QColor(222, 223, 228));
  QTest::keyClicks(&edit, "7");
  EXPECT_EQ(edit.text(), "7");
}

}  // namespace
