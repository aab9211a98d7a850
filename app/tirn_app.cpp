// The application object: start-up in its fixed order, the document open, and shutdown.
#include "app/tirn_app.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "app/about_dialog.h"
#include "app/main_frame.h"
#include "app/output_bar.h"
#include "app/pipeline_settings.h"
#include "app/printed_lines.h"
#include "app/splash_screen.h"
#include "app/test_style.h"
#include "app/tirn_doc.h"
#include "app/tirn_resources.h"
#include "base/atomic_file.h"
#include "base/prompts.h"
#include "model/camera_motion.h"
#include "model/general_parameter.h"
#include "model/global_model.h"
#include "model/startup.h"
#include "platform/resource_ids.h"
#include "platform/string_table.h"
#include "tracking/feature_tracking_manager.h"
#include "views/object_tools.h"
#include "views/tirn_view.h"

namespace {
// Bitmap 325 is drawn with this grey where the window is to be see-through.
const QColor kSplashTransparent(128, 128, 128);
constexpr int kSplashStyle = 13;  // fade in, centred, shadow
}  // namespace

CTirnApp::CTirnApp(Options options) : tirn::WinApp("TIRN"), options_(std::move(options)) {
  tirn::RegisterTirnStrings();
  tirn::SetPromptService(&prompts_);
  tirn::SetCurrentFrameService(&frame_sink_);
  tirn::SetMovieCodecService(&codec_chooser_);
  OnCommand(tirn::kIdAppAbout, [this] { OnAppAbout(); });
  // The view takes both ids first; these answer only while there is no view.
  OnCommand(tirn::kIdOpenVirtualObjects, [this] { OnVrmlFileCommand(); });
  OnCommand(tirn::kIdSaveVirtualObjects, [this] { OnDocumentCommand42772(); });
}

CTirnApp::~CTirnApp() {
  // The model goes first, while everything it might report to still exists.
  tirn::DeleteGlobalModel();
  printed_lines_.reset();
  frame_.reset();
  document_.reset();
  if (splash_) delete splash_.data();
  tirn::SetMovieCodecService(nullptr);
  tirn::SetCurrentFrameService(nullptr);
  tirn::SetPromptService(nullptr);
}

CTirnApp* CTirnApp::Instance() { return dynamic_cast<CTirnApp*>(tirn::WinApp::Current()); }

bool CTirnApp::InitInstance() {
  // Before anything can save: an interrupted save then leaves no temporary behind.
  tirn::InstallSaveInterruptHandlers();
  // From here on the "Output" bar shows what the program prints, as the terminal does.
  printed_lines_ = std::make_unique<tirn::PrintedLines>([this](const std::vector<std::string>& lines) {
    if (frame_ && frame_->output_bar()) frame_->output_bar()->AppendLines(lines);
  });
  if (options_.show_splash) ShowSplash();
  SetRegistryKey(kRegistryKey);
  LoadStdProfileSettings(kRecentFiles);
  PreLoadState();
  // The option dialogs' settings of the last run, before a project named on the command line
  // brings its own.
  GeneralParameter* store = tirn::GlobalParameters();
  FeatureTrackingManager* manager = FeatureTrackingManager::Instance();
  if (store != nullptr && manager != nullptr && tirn::GlobalModel() != nullptr) {
    tirn::LoadPipelineSettings(*store, *manager, *tirn::GlobalModel());
  }
  if (!ProcessShellCommand(tirn::ParseCommandLine(options_.arguments))) return false;
  frame_->DragAcceptFiles(true);
  RegisterToolsets();
  if (!dynamic_cast<CTestStyle*>(QApplication::style())) QApplication::setStyle(new CTestStyle);
  // A loaded project has put its path in the title already.
  if (frame_->windowTitle().isEmpty()) {
    frame_->setWindowTitle(tirn::LoadResQString(tirn::kIdsUntitled));
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Without a window manager the maximised state alone leaves the window at its own size.
    frame_->setGeometry(screen->availableGeometry());
  }
  frame_->showMaximized();
  frame_->repaint();
  return true;
}

void CTirnApp::ShowSplash() {
  auto* splash = new CSplashScreenEx();
  splash->Create(nullptr, QString(), options_.splash_ms, kSplashStyle);
  splash->SetBitmap(CSplashScreenEx::DefaultPicture(), kSplashTransparent);
  splash->SetTextFont(QStringLiteral("System"), 10, false);
  splash->SetTextRect(QRect(QPoint(40, 320), QPoint(291, 350)));
  splash->SetTextColor(Qt::black);
  splash->SetTextFormat(Qt::TextSingleLine | Qt::AlignVCenter);
  splash->Show();
  splash_ = splash;
}

bool CTirnApp::ProcessShellCommand(const tirn::CommandLineInfo& info) {
  frame_ = std::make_unique<CMainFrame>(this);
  SetMainWindow(frame_.get());
  if (!frame_->OnCreate()) return false;
  document_ = std::make_unique<CTirnDoc>(frame_.get());
  document_->OnNewDocument();
  if (tirn::UserProfile* user = profile()) user->LoadWorkspace(*frame_, kWorkspaceBase);
  // A file that does not open still leaves the empty window: its failure has been shown.
  if (info.shell_command == tirn::CommandLineInfo::Shell::kFileOpen) {
    OpenDocumentFile(info.file_name);
  }
  return true;
}

bool CTirnApp::OpenDocumentFile(const std::string& path) {
  if (document_ == nullptr) return false;
  if (!document_->OnOpenDocument(path)) return false;
  if (tirn::UserProfile* user = profile(); user && user->recent_files()) {
    user->recent_files()->Add(path);
  }
  return true;
}

bool CTirnApp::CanCloseFrame(tirn::FrameWindow&) {
  return document_ == nullptr || document_->SaveModified();
}

void CTirnApp::OnMainWindowClosing(tirn::FrameWindow& frame) {
  if (tirn::UserProfile* user = profile()) {
    user->SaveWorkspace(frame, kWorkspaceBase);
    user->Flush();
  }
}

int CTirnApp::ExitInstance() {
  // A profile tree this program never writes; its own "TIRN1.1" stays.
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).baseName();
  if (!program.isEmpty()) tirn::DeleteProfileTree("Telmira", program.toStdString());
  return tirn::WinApp::ExitInstance();
}

void CTirnApp::PreLoadState() {
  context_menus_ = {
      {"My menu", tirn::kMenuEdit},
      {"Project Context Menu", tirn::kMenuProjectContext},
      {"Imageseqs Context menu", tirn::kMenuSequencesContext},
      {"Imageseq Context menu", tirn::kMenuSequenceContext},
      {"Autotrack Context menu", tirn::kMenuAutoTrackContext},
      {"Camera Context menu", tirn::kMenuCameraContext},
      {"TDScene Context menu", tirn::kMenuSceneContext},
  };
}

bool CTirnApp::RegisterToolsets() {
  CreateToolFactory();
  auto* toolset = new ToolManagerNS::CStdToolset();
  toolset->name = "编辑工具";
  toolset->AddTool(2002, new C3DObjTransformNS::CObjSelectionTool);
  toolset->AddTool(2101, new C3DObjTransformNS::CObjTranslateTool);
  toolset->AddTool(2205, new C3DObjTransformNS::CObjZTranslateTool);
  toolset->AddTool(2102, new C3DObjTransformNS::CObjRotateTool);
  toolset->AddTool(2103, new C3DObjTransformNS::CObjScaleTool);
  toolset->AddTool(2107, new C3DObjTransformNS::CObjAllTool);
  GetToolsetManager()->AddToolset(toolset);
  if (frame_) frame_->SetToolManagerApp(this);
  return true;
}

QMenu* CTirnApp::CreateContextMenu(const std::string& name, QWidget* parent) const {
  for (const auto& [registered, menu_id] : context_menus_) {
    if (registered == name) return CreateContextMenu(menu_id, nullptr, parent);
  }
  return nullptr;
}

QMenu* CTirnApp::CreateContextMenu(int menu_id, tirn::CommandWidgets* commands,
                                   QWidget* parent) const {
  if (frame_ == nullptr) return nullptr;
  const bool registered =
      std::any_of(context_menus_.begin(), context_menus_.end(),
                  [menu_id](const auto& entry) { return entry.second == menu_id; });
  if (!registered) return nullptr;
  return (commands ? *commands : frame_->commands()).CreatePopupMenu(menu_id, 0, parent);
}

CTirnView* CTirnApp::GetActiveView() const {
  return frame_ ? dynamic_cast<CTirnView*>(frame_->GetActiveView()) : nullptr;
}

void CTirnApp::OnAppAbout() {
  CAboutDlg about(frame_.get());
  about.DoModal();
}

void CTirnApp::OnVrmlFileCommand() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr || model->GetFrameCount() <= 0) {
    tirn::PromptService().ShowMessage(tirn::LoadResString(tirn::kIdsLoadSequenceFirst),
                                      tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
    return;
  }
  tirn::FileRequest request;
  request.save = true;
  request.default_extension = "wrl";
  request.filter = "VRML Files(*.wrl)|*.wrl||";
  request.title = tirn::LoadResString(tirn::kIdsVrmlFileTitle);
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  if (chosen) OpenDocumentFile(chosen->path);
}

void CTirnApp::OnDocumentCommand42772() {
  if (document_) document_->DoFileSave();
}
