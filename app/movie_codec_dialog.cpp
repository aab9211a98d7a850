// The compressor dialog of movie output.
#include "app/movie_codec_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

// Lets the user pick a movie encoder from a modal list. ChooseCodec builds the dialog, runs it
// and, after OK or a double click, returns the name in the chosen row. Rows are added in the order
// of `offered_`, so a row number is also an index into it.
CMovieCodecDialog::CMovieCodecDialog(const std::vector<tirn::MovieCodec>& offered, QWidget* parent)
    : tirn::Dialog(parent), offered_(offered) {
  setWindowTitle(QStringLiteral("Video Compression"));
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("Compressor"));
  for (const tirn::MovieCodec& codec : offered_) {
    QString text = QString::fromStdString(codec.description);
    if (codec.lossless) text += QStringLiteral(" (lossless)");
    list_->addItem(text);
  }
  if (!offered_.empty()) list_->setCurrentRow(0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { ClickOk(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { ClickCancel(); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { ClickOk(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Compressor:"), this));
  layout->addWidget(list_);
  layout->addWidget(buttons);
}

std::optional<std::string> CMovieCodecDialog::ChosenCodec() const {
  const int row = list_->currentRow();
  // Qt reports row -1 when nothing is current, as with an empty list, so OK can still give no
  // codec.
  if (row < 0 || row >= static_cast<int>(offered_.size())) return std::nullopt;
  return offered_[static_cast<size_t>(row)].name;
}

namespace tirn {

std::optional<std::string> DialogMovieCodecChooser::ChooseCodec(const std::vector<MovieCodec>& offered) {
  CMovieCodecDialog dialog(offered);
  // Cancel ends here, before the list is consulted, although a row is still selected.
  if (dialog.DoModal() != kIdOk) return std::nullopt;
  return dialog.ChosenCodec();
}

}  // namespace tirn
