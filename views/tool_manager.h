// The tool framework as the main window and the application see it: tools, the factory that
// creates them by command id, and the stack of active tools kept by the main frame.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/command_target.h"

namespace ToolManagerNS {

// An interactive tool. While active it sees every message that reaches the view's default window
// procedure.
class CTool {
 public:
  virtual ~CTool() = default;
  virtual CTool* Clone() = 0;
  // 0 refuses the switch, 1 ends this tool, 2 keeps it under the new one.
  virtual int OnSwitchRequest(int requested_id) { return 1; }
  // 1: nothing changed; anything else: the view's selection may have changed.
  virtual int OnViewMessage(QObject* view, unsigned message, uintptr_t wparam, intptr_t lparam) {
    return 1;
  }
  virtual void Suspend() {}
  virtual bool Resume() { return true; }
  virtual std::string GetName() = 0;
  virtual bool Begin() { return true; }
  virtual void End() {}

  int GetId() const { return id_; }
  void SetId(int id) { id_ = id; }

 private:
  int id_ = 0;
};

// Creates tools by command id.
class CToolFactory {
 public:
  virtual ~CToolFactory() = default;
  virtual int FindToolId(const std::string& name) = 0;  // -1 when no tool has the name
  virtual bool IsTool(int id) = 0;
  virtual CTool* CreateTool(int id) = 0;  // owned by the caller; null for an unknown id
};

// The application's side: it owns the factory, filled when it registers its toolsets.
class CToolManagerApp {
 public:
  virtual ~CToolManagerApp() = default;
  // Null until the application has registered its toolsets.
  virtual CToolFactory* GetToolFactory() { return nullptr; }
  virtual bool RegisterToolsets() = 0;
};

// The main frame's side: command ids 2000 to 3000 switch tools; the stack's top is active.
class CToolManagerFrame {
 public:
  virtual ~CToolManagerFrame();

  void SetToolManagerApp(CToolManagerApp* app) { app_ = app; }
  void OnToolCommand(int id);
  // Ticks the button of the active tool; leaves the enabling alone.
  void OnUpdateToolCommand(tirn::CommandUi& ui);
  CTool* GetActiveTool() const;
  bool SwitchTool(int id);
  bool StartTool(int id);
  bool EndTopTool();
  size_t ActiveToolCount() const { return tools_.size(); }

 protected:
  CToolFactory* Factory() const { return app_ ? app_->GetToolFactory() : nullptr; }

 private:
  bool tool_active_ = false;
  std::deque<CTool*> tools_;  // back is the top; owned
  CToolManagerApp* app_ = nullptr;
};

inline constexpr int kFirstToolCommand = 2000;
inline constexpr int kLastToolCommand = 3000;

}  // namespace ToolManagerNS
