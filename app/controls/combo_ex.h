// CComboEx, a drop-down list with a flat face in the edit colours and a plus glyph for its button.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QImage>

class CComboEx : public QComboBox {
 public:
  explicit CComboEx(QWidget* parent = nullptr);

  // Selects the entry and repaints at once. Like the framework's selection call it tells no one:
  // currentIndexChanged is not emitted (the user's choices still emit activated and it).
  void SelectAndRedraw(int index);
  // The 12 x 12 button glyph: a plus in the border colour on the fill colour.
  const QImage& glyph() const { return glyph_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QColor border_;
  QColor text_;
  QColor fill_;
  QImage glyph_;
};
