// File dialogs with an option panel below the standard controls: COptionFileDialog, the common
// base (Qt's own file dialog with data exchange between members and panel), CExportFileDialog
// ("Export" cameras and 3D points, "Option" coordinate scale) and CSaveFileDialog
// ("Import/Export" feature descriptors). The options are read back when the user confirms a file
// name; a scale that cannot be read shows the exchange's message, keeps the last valid value and
// the name is accepted all the same.
#pragma once

#include <QFileDialog>
#include <QString>
#include <string>

#include "platform/data_exchange.h"

class CNumericEdit;
class QCheckBox;

namespace tirn::controls {

// "Text Files(*.txt)|*.txt|All Files(*.*)|*.*||" -> "Text Files(*.txt) (*.txt)" and "All
// Files(*.*) (*.*)": the framework's filter pairs as Qt's name filters (joined by ";;").
QString ConvertFileFilter(const std::string& filter);
// "Maya (*.ma) (*.ma)" -> "ma": the extension of a name filter's first pattern; empty for a
// pattern that names no single extension ("*.*", "*").
QString NameFilterExtension(const QString& name_filter);

}  // namespace tirn::controls

class COptionFileDialog : public QFileDialog {
 public:
  // Flags the commands pass: explorer style, resizing.
  static constexpr unsigned kExplorerStyle = 0x00080000;
  static constexpr unsigned kEnableSizing = 0x00800000;

  // An open dialog (existing files) or a save dialog; the default extension may start with '.'
  // or "*."; the filter is in the framework's form. The flags are kept for the caller's sake.
  COptionFileDialog(bool open_dialog, const QString& default_extension, const QString& file_name,
                    unsigned flags, const QString& filter, QWidget* parent = nullptr);

  // Members to the panel (false) or from it (true); false when a box could not be read.
  bool UpdateData(bool save_and_validate = true);
  // Runs the dialog; kIdOk with a chosen name, else kIdCancel.
  int DoModal();
  // The chosen file.
  QString GetPathName() const;
  // The extension of the file type chosen in the filter, without the dot; empty for "All Files".
  QString GetFilterExtension() const;
  QWidget* option_panel() const { return panel_; }
  unsigned flags() const { return flags_; }

  // Fills the panel with the member values once, before the dialog is first shown.
  void InitOnce();
  // Confirming a name: reads the options back, then accepts the name as the file dialog does.
  void accept() override;

 protected:
  virtual void DoDataExchange(tirn::DataExchange& dx) {}
  // Makes the option panel of a template of the given size in dialog units, in the template's
  // font, and places it below the standard controls.
  QWidget* MakeOptionPanel(int width_units, int height_units);
  // A rectangle of the template in dialog units, in pixels of the panel's font.
  QRect DialogUnits(int x, int y, int width, int height) const;

  void showEvent(QShowEvent* event) override;

 private:
  QWidget* panel_ = nullptr;
  unsigned flags_;
  bool initialised_ = false;
};

class CExportFileDialog : public COptionFileDialog {
 public:
  static constexpr int kIdExportGroup = 1276;
  static constexpr int kIdCameras = 1227;
  static constexpr int kIdPoints = 1275;
  static constexpr int kIdOptionGroup = 1269;
  static constexpr int kIdScaleLabel = 1278;
  static constexpr int kIdScale = 1277;

  CExportFileDialog(bool open_dialog, const QString& default_extension, const QString& file_name,
                    unsigned flags, const QString& filter, QWidget* parent = nullptr);

  // Check states and the coordinate scale, exchanged with the panel.
  int cameras = 1;
  int points = 1;
  float scale = 1.0f;

  // Bit value 1 for the cameras, 2 for the 3D points.
  int SelectionWord() const { return (cameras ? 1 : 0) | (points ? 2 : 0); }
  QCheckBox* cameras_box() const { return cameras_box_; }
  QCheckBox* points_box() const { return points_box_; }
  CNumericEdit* scale_box() const { return scale_box_; }

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;

 private:
  QCheckBox* cameras_box_;
  QCheckBox* points_box_;
  CNumericEdit* scale_box_;
};

class CSaveFileDialog : public COptionFileDialog {
 public:
  static constexpr int kIdGroup = 1276;
  static constexpr int kIdDescriptors = 1381;

  CSaveFileDialog(bool open_dialog, const QString& default_extension, const QString& file_name,
                  unsigned flags, const QString& filter, QWidget* parent = nullptr);

  // Whether the project is read or written with its tracks' feature descriptors.
  int descriptors = 1;
  QCheckBox* descriptors_box() const { return descriptors_box_; }

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;

 private:
  QCheckBox* descriptors_box_;
};
