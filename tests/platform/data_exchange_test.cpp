// Data exchange: number formats, what counts as readable, and the stop at the first box that
// cannot be read.
#include "platform/data_exchange.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <cfloat>
#include <climits>

#include "base/prompts.h"
#include "platform/dialog.h"
#include "support/gui_test_app.h"

namespace {

// Checks how values travel between dialog boxes and variables, first the text conversions alone
// and then whole dialogs. A dialog lists its boxes once in DoDataExchange(), and the same list
// serves both directions: UpdateData(false) writes the variables to the boxes and UpdateData(true)
// reads them back. Reading goes from top to bottom and ends at the first box that fails, so
// earlier variables are already changed while later ones are not. The fixture records the prompts,
// which lets the tests check the message the user would see.
TEST(ExchangeNumberText, FormatsFollowTheFrameworkPrintfForms) {
  EXPECT_EQ(tirn::FormatExchangeInt(-3), "-3");
  EXPECT_EQ(tirn::FormatExchangeUInt(4000000000u), "4000000000");
  EXPECT_EQ(tirn::FormatExchangeFloat(1.5f), "1.5");
  EXPECT_EQ(tirn::FormatExchangeFloat(0.1f), "0.1");
  EXPECT_EQ(tirn::FormatExchangeFloat(100000.0f), "100000");
  EXPECT_EQ(tirn::FormatExchangeFloat(1234567.0f), "1.23457e+06");
  EXPECT_EQ(tirn::FormatExchangeDouble(0.1), "0.1");
  EXPECT_EQ(tirn::FormatExchangeDouble(1.0 / 3.0), "0.333333333333333");
}

// Spaces and tabs around a number are accepted, trailing letters and decimals are not. A number
// too large for an int still counts as readable and is clamped to INT_MAX or INT_MIN. "-0" is
// refused although "0" is read.
TEST(ExchangeNumberText, IntegerReadingTable) {
  struct Row {
    const char* text;
    bool readable;
    int value;
  };
  const Row rows[] = {
      {"12", true, 12},        {"  -7\t", true, -7},        {"0", true, 0},
      {"+5", true, 5},         {"", false, 0},              {"abc", false, 0},
      {"12a", false, 0},       {"1.5", false, 0},           {"-0", false, 0},
      {"99999999999", true, INT_MAX},                       {"-99999999999", true, INT_MIN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // A start value that occurs nowhere in the table, so a write of any kind would show.
    int value = -123;
    EXPECT_EQ(tirn::ParseExchangeInt(row.text, value), row.readable);
    // An unreadable text leaves the value alone.
    EXPECT_EQ(value, row.readable ? row.value : -123);
  }
  unsigned u = 9;
  // A minus sign makes the text unreadable for an unsigned value; it does not wrap round to a
  // large number.
  EXPECT_FALSE(tirn::ParseExchangeUInt("-1", u));
  EXPECT_TRUE(tirn::ParseExchangeUInt(" 42 ", u));
  EXPECT_EQ(u, 42u);
}

// Zero has narrow rules here: "0.0" is read, but ".0" and "-0" are refused, although ".5" is fine.
// A number too large for a double, such as "1e999", is unreadable, whereas integers are clamped.
TEST(ExchangeNumberText, DecimalReadingTable) {
  struct Row {
    const char* text;
    bool readable;
    double value;
  };
  const Row rows[] = {
      {"1.5", true, 1.5},     {" 2e3 ", true, 2000.0}, {".5", true, 0.5},  {"0.0", true, 0.0},
      {"-1.25", true, -1.25}, {".0", false, 0},        {"-0", false, 0},   {"1,5", false, 0},
      {"inf", false, 0},      {"nan", false, 0},       {"0x10", false, 0}, {"1e999", false, 0},
      {"1e", false, 0},       {"", false, 0},          {"1.2-", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    double value = -9.0;
    EXPECT_EQ(tirn::ParseExchangeDouble(row.text, value), row.readable);
    EXPECT_EQ(value, row.readable ? row.value : -9.0);
  }
}

// Three boxes in the order int, float, double, then a check box.
class ThreeBoxDialog : public tirn::Dialog {
 public:
  ThreeBoxDialog() {
    // The loop variable is a reference to the pointer, so the assignment fills the array itself.
    // The dialog is the parent and deletes the boxes.
    for (QLineEdit*& box : boxes) box = new QLineEdit(this);
    check = new QCheckBox(this);
  }
  // Runs in both directions. A box that fails ends the function at that call, so the lines below
  // it are skipped and reached_end is not set.
  void DoDataExchange(tirn::DataExchange& dx) override {
    ++passes;
    dx.Text(boxes[0], count);
    // The range check follows the transfer, so it tests the new value after it has been stored:
    // 101 stays in count even though it is refused.
    dx.MinMaxInt(count, 0, 100);
    dx.Text(boxes[1], scale);
    dx.Text(boxes[2], weight);
    dx.Check(check, ticked);
    reached_end = true;
  }
  QLineEdit* boxes[3];
  QCheckBox* check;
  int count = 15;
  float scale = 1.0f;
  double weight = 0.1;
  int ticked = 1;
  int passes = 0;
  bool reached_end = false;
};

class DataExchangeTest : public ::testing::Test {
 protected:
  DataExchangeTest() {
    tirn::test::GuiApplication();
    tirn::SetPromptService(&prompts_);
  }
  // The prompt service is global while prompts_ dies with the fixture. The destructor body runs
  // before the members are destroyed, so the pointer is cleared in time.
  ~DataExchangeTest() override { tirn::SetPromptService(nullptr); }

  tirn::RecordingPrompts prompts_;
};

TEST_F(DataExchangeTest, DisplayWritesEveryBoxInTheExchangeFormats) {
  ThreeBoxDialog dialog;
  // The float needs its own short format: with the fifteen digits used for a double, 0.1f would
  // appear as 0.100000001490116.
  dialog.scale = 0.1f;
  ASSERT_TRUE(dialog.UpdateData(false));
  EXPECT_EQ(dialog.boxes[0]->text(), "15");
  EXPECT_EQ(dialog.boxes[1]->text(), "0.1");
  EXPECT_EQ(dialog.boxes[2]->text(), "0.1");
  EXPECT_TRUE(dialog.check->isChecked());
  EXPECT_TRUE(prompts_.Messages().empty());
}

TEST_F(DataExchangeTest, ReadingStopsAtTheFirstUnreadableBox) {
  ThreeBoxDialog dialog;
  dialog.show();
  dialog.UpdateData(false);
  dialog.boxes[0]->setText("20");
  dialog.boxes[1]->setText("x1");
  dialog.boxes[2]->setText("0.5");
  dialog.check->setChecked(false);
  // The display pass above has already set this flag and nothing in the dialog clears it, so it
  // must be reset before the reading pass.
  dialog.reached_end = false;
  EXPECT_FALSE(dialog.UpdateData(true));
  EXPECT_EQ(dialog.count, 20) << "read before the bad box";
  EXPECT_EQ(dialog.scale, 1.0f) << "the bad box keeps its value";
  EXPECT_EQ(dialog.weight, 0.1) << "boxes after it are not read";
  // The check box was cleared on screen, yet the variable keeps its 1, because the exchange ended
  // two boxes earlier.
  EXPECT_EQ(dialog.ticked, 1);
  EXPECT_FALSE(dialog.reached_end);
  ASSERT_EQ(prompts_.Messages().size(), 1u);
  EXPECT_EQ(prompts_.Messages()[0].text, "Please enter a number.");
  // The offending text is left selected, so typing replaces it.
  EXPECT_EQ(dialog.boxes[1]->selectedText(), "x1");
}

TEST_F(DataExchangeTest, RangeCheckNamesTheBoundsAndStopsTheExchange) {
  ThreeBoxDialog dialog;
  dialog.UpdateData(false);
  dialog.boxes[0]->setText("101");
  dialog.boxes[1]->setText("2.5");
  EXPECT_FALSE(dialog.UpdateData(true));
  EXPECT_EQ(dialog.count, 101) << "the value is stored before the range check";
  EXPECT_EQ(dialog.scale, 1.0f);
  ASSERT_EQ(prompts_.Messages().size(), 1u);
  EXPECT_EQ(prompts_.Messages()[0].text, "Please enter an integer between 0 and 100.");
}

TEST_F(DataExchangeTest, FloatBeyondItsRangeIsUnreadable) {
  ThreeBoxDialog dialog;
  dialog.UpdateData(false);
  // The largest float is about 3.4e38, so 1e39 is refused although a double could hold it, and
  // 3e38 is accepted.
  dialog.boxes[1]->setText("1e39");
  EXPECT_FALSE(dialog.UpdateData(true));
  EXPECT_EQ(dialog.scale, 1.0f);
  dialog.boxes[1]->setText("3e38");
  EXPECT_TRUE(dialog.UpdateData(true));
  EXPECT_FLOAT_EQ(dialog.scale, 3e38f);
}

TEST_F(DataExchangeTest, CheckRadioAndComboRoundTrip) {
  QWidget host;
  auto* check = new QCheckBox(&host);
  check->setTristate(true);
  std::vector<QAbstractButton*> radios{new QRadioButton(&host), new QRadioButton(&host),
                                       new QRadioButton(&host)};
  auto* combo = new QComboBox(&host);
  combo->addItems({"Rotation Only", "FreeMove"});
  // The exchange uses 2 for the half-checked state and 1 for checked, while Qt numbers them the
  // other way round. The states must be translated and not cast.
  int state = 2, choice = 2, item = 1;
  tirn::DataExchange show(&host, false);
  show.Check(check, state);
  show.Radio(radios, choice);
  show.ComboIndex(combo, item);
  EXPECT_EQ(check->checkState(), Qt::PartiallyChecked);
  EXPECT_TRUE(radios[2]->isChecked());
  EXPECT_EQ(combo->currentIndex(), 1);
  check->setCheckState(Qt::Checked);
  // Radio buttons with the same parent exclude each other, so this also clears the third button
  // and leaves 0 as the only choice.
  radios[0]->setChecked(true);
  combo->setCurrentIndex(0);
  tirn::DataExchange read(&host, true);
  read.Check(check, state);
  read.Radio(radios, choice);
  read.ComboIndex(combo, item);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(choice, 0);
  EXPECT_EQ(item, 0);
}

}  // namespace
