// The tool framework as the main window and the application see it: tools, the factory that
// creates them by command id, and the stack of active tools kept by the main frame.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

class CToolset;

// Walks the toolsets of a manager. `enabled` is the toolset's flag, which the visitor may change;
// the answer says whether to go on to the next toolset.
class CToolsetVisitor {
 public:
  virtual ~CToolsetVisitor() = default;
  virtual bool Visit(CToolset* toolset, bool& enabled) = 0;
};

// A named set of tool prototypes by command id. Owns its prototypes.
class CToolset : public CToolFactory {
 public:
  CToolset() = default;
  ~CToolset() override;
  CToolset(const CToolset&) = delete;
  CToolset& operator=(const CToolset&) = delete;

  // The first prototype in ascending id order whose name is exactly `name`; -1 when none.
  int FindToolId(const std::string& name) override;
  bool IsTool(int id) override;
  // A clone of the prototype, carrying the id; null for an unknown id.
  CTool* CreateTool(int id) override;
  virtual bool Accept(CToolsetVisitor& visitor, bool& enabled) = 0;
  virtual bool IsReady() = 0;
  virtual void DeleteAllTools();

  // Takes ownership of the prototype. False, and the prototype deleted, when it is null, when a
  // tool of its name is registered already, or when the id is taken (the first keeps the id).
  bool AddTool(int id, CTool* prototype);
  size_t ToolCount() const { return tools_.size(); }

  std::string name;

 private:
  std::map<int, CTool*> tools_;  // by command id, ascending
};

// The toolset the application registers.
class CStdToolset : public CToolset {
 public:
  bool Accept(CToolsetVisitor& visitor, bool& enabled) override { return visitor.Visit(this, enabled); }
  bool IsReady() override { return true; }
};

// Keeps toolsets in insertion order, each enabled or not.
class CToolsetManager {
 public:
  virtual ~CToolsetManager() = default;
  // Offers every toolset in order to the visitor and keeps the flag it leaves; stops after the
  // first toolset whose visit answers false. Returns true.
  virtual bool ForEachToolset(CToolsetVisitor& visitor) = 0;
  virtual bool EnableToolset(CToolset* toolset, bool enable) = 0;
  virtual bool IsToolsetEnabled(CToolset* toolset) = 0;
  virtual void RemoveAllToolsets() = 0;
  // Takes ownership; false for null or a toolset already listed.
  virtual bool AddToolset(CToolset* toolset) = 0;
  // Deletes the toolset; false for null or one not listed.
  virtual bool RemoveToolset(CToolset* toolset) = 0;
};

// The factory over the enabled toolsets, in insertion order: the first answer wins.
class CToolFactoryImp : public CToolFactory, public CToolsetManager {
 public:
  CToolFactoryImp() = default;
  ~CToolFactoryImp() override;
  CToolFactoryImp(const CToolFactoryImp&) = delete;
  CToolFactoryImp& operator=(const CToolFactoryImp&) = delete;

  int FindToolId(const std::string& name) override;
  bool IsTool(int id) override;
  CTool* CreateTool(int id) override;

  bool ForEachToolset(CToolsetVisitor& visitor) override;
  bool EnableToolset(CToolset* toolset, bool enable) override;
  bool IsToolsetEnabled(CToolset* toolset) override;
  void RemoveAllToolsets() override;
  bool AddToolset(CToolset* toolset) override;
  bool RemoveToolset(CToolset* toolset) override;

 private:
  std::vector<std::pair<CToolset*, bool>>::iterator Find(CToolset* toolset);
  std::vector<std::pair<CToolset*, bool>> toolsets_;  // owned, with their enabled flags
};

// The application's side: it owns the factory, made when it registers its toolsets.
class CToolManagerApp {
 public:
  virtual ~CToolManagerApp();
  // Null until the application has registered its toolsets.
  virtual CToolsetManager* GetToolsetManager() { return tool_factory_.get(); }
  virtual CToolFactory* GetToolFactory() { return tool_factory_.get(); }
  virtual bool RegisterToolsets() = 0;

 protected:
  // The registration's factory, replacing any earlier one.
  CToolFactoryImp& CreateToolFactory();

 private:
  std::unique_ptr<CToolFactoryImp> tool_factory_;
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
