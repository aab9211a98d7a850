// The tool framework: toolsets of prototypes, the factory over them, and the main frame's stack of
// active tools with the switching between them.
#include "views/tool_manager.h"

#include <algorithm>

#include "base/prompts.h"
#include "platform/win_app.h"

namespace ToolManagerNS {

// --- toolsets ---

CToolset::~CToolset() { CToolset::DeleteAllTools(); }

// Ids must not be negative: -1 is the answer for an unknown name, and AddTool and the factory test
// the result with >= 0.
int CToolset::FindToolId(const std::string& tool_name) {
  for (const auto& [id, prototype] : tools_) {
    if (prototype->GetName() == tool_name) return id;
  }
  return -1;
}

bool CToolset::IsTool(int id) { return tools_.count(id) != 0; }

// The caller owns the clone. Its id is set here, so SwitchTool can compare ids without relying on
// what Clone copies.
CTool* CToolset::CreateTool(int id) {
  const auto found = tools_.find(id);
  if (found == tools_.end()) return nullptr;
  CTool* tool = found->second->Clone();
  if (tool) tool->SetId(id);
  return tool;
}

void CToolset::DeleteAllTools() {
  for (auto& entry : tools_) delete entry.second;
  tools_.clear();
}

// Takes ownership of a non-null prototype even when it returns false, so the caller must not use
// the pointer after a refusal. A name or an id may occur only once in a toolset.
bool CToolset::AddTool(int id, CTool* prototype) {
  if (prototype == nullptr) return false;
  // A second prototype under a taken id would otherwise be lost without being deleted.
  if (FindToolId(prototype->GetName()) >= 0 || tools_.count(id) != 0) {
    delete prototype;
    return false;
  }
  prototype->SetId(id);
  tools_.emplace(id, prototype);
  return true;
}

CToolFactoryImp::~CToolFactoryImp() { CToolFactoryImp::RemoveAllToolsets(); }

int CToolFactoryImp::FindToolId(const std::string& name) {
  for (auto& [toolset, enabled] : toolsets_) {
    if (!enabled) continue;
    const int id = toolset->FindToolId(name);
    if (id >= 0) return id;
  }
  return -1;
}

bool CToolFactoryImp::IsTool(int id) {
  for (auto& [toolset, enabled] : toolsets_) {
    if (enabled && toolset->IsTool(id)) return true;
  }
  return false;
}

// Toolsets are asked in the order they were added. One that returns null, for an unknown id or a
// failed clone, does not end the search.
CTool* CToolFactoryImp::CreateTool(int id) {
  for (auto& [toolset, enabled] : toolsets_) {
    if (!enabled) continue;
    if (CTool* tool = toolset->CreateTool(id)) return tool;
  }
  return nullptr;
}

std::vector<std::pair<CToolset*, bool>>::iterator CToolFactoryImp::Find(CToolset* toolset) {
  return std::find_if(toolsets_.begin(), toolsets_.end(),
                      [toolset](const auto& entry) { return entry.first == toolset; });
}

bool CToolFactoryImp::ForEachToolset(CToolsetVisitor& visitor) {
  for (auto& [toolset, enabled] : toolsets_) {
    bool flag = enabled;
    const bool go_on = toolset->Accept(visitor, flag);
    // Stored before the stop test, so a flag changed by the visit that ends the walk is kept. If
    // the second of three toolsets stops it, the first two are updated and the third is left
    // alone.
    enabled = flag;
    if (!go_on) break;
  }
  return true;
}

bool CToolFactoryImp::EnableToolset(CToolset* toolset, bool enable) {
  const auto found = toolset ? Find(toolset) : toolsets_.end();
  if (found == toolsets_.end()) return false;
  found->second = enable;
  return true;
}

bool CToolFactoryImp::IsToolsetEnabled(CToolset* toolset) {
  const auto found = toolset ? Find(toolset) : toolsets_.end();
  return found != toolsets_.end() && found->second;
}

void CToolFactoryImp::RemoveAllToolsets() {
  for (auto& entry : toolsets_) delete entry.first;
  toolsets_.clear();
}

// Ownership passes only on success; unlike AddTool, a refused toolset is not deleted and stays
// with the caller. New toolsets start enabled.
bool CToolFactoryImp::AddToolset(CToolset* toolset) {
  if (toolset == nullptr || Find(toolset) != toolsets_.end()) return false;
  toolsets_.emplace_back(toolset, true);
  return true;
}

bool CToolFactoryImp::RemoveToolset(CToolset* toolset) {
  const auto found = toolset ? Find(toolset) : toolsets_.end();
  if (found == toolsets_.end()) return false;
  delete found->first;
  toolsets_.erase(found);
  return true;
}

CToolManagerApp::~CToolManagerApp() = default;

CToolFactoryImp& CToolManagerApp::CreateToolFactory() {
  tool_factory_ = std::make_unique<CToolFactoryImp>();
  return *tool_factory_;
}

// --- the frame's stack of active tools ---

CToolManagerFrame::~CToolManagerFrame() {
  // Tools still active are deleted top first, without End.
  while (!tools_.empty()) {
    delete tools_.back();
    tools_.pop_back();
  }
}

void CToolManagerFrame::OnToolCommand(int id) {
  CToolFactory* factory = Factory();
  // An id the factory does not know is dropped silently; the message is only for a known tool that
  // could not be started.
  if (factory == nullptr || !factory->IsTool(id)) return;
  if (!SwitchTool(id)) {
    tirn::PromptService().ShowMessage("Fail to switch active tool!", tirn::ApplicationTitle(),
                                      tirn::PromptButtons::kOk);
  }
}

void CToolManagerFrame::OnUpdateToolCommand(tirn::CommandUi& ui) {
  const CTool* top = GetActiveTool();
  ui.SetCheck(top != nullptr && top->GetId() == ui.id());
}

CTool* CToolManagerFrame::GetActiveTool() const { return tools_.empty() ? nullptr : tools_.back(); }

// The tool joins the stack only after Begin succeeds; otherwise it is deleted without End and the
// stack is unchanged. Resume is left to SwitchTool.
bool CToolManagerFrame::StartTool(int id) {
  CToolFactory* factory = Factory();
  CTool* tool = factory ? factory->CreateTool(id) : nullptr;
  if (tool == nullptr) return false;
  if (!tool->Begin()) {
    delete tool;
    return false;
  }
  tools_.push_back(tool);
  return true;
}

bool CToolManagerFrame::EndTopTool() {
  if (tools_.empty() || tools_.back() == nullptr) return false;
  CTool* top = tools_.back();
  // End runs while the tool is still on the stack, so GetActiveTool still returns it during the
  // call.
  top->End();
  tools_.pop_back();
  delete top;
  return true;
}

bool CToolManagerFrame::SwitchTool(int id) {
  if (!tool_active_) {
    if (!StartTool(id)) return false;
    tool_active_ = true;
    GetActiveTool()->Resume();
    return true;
  }
  CTool* top = GetActiveTool();
  if (top == nullptr) {
    tool_active_ = false;
    // Recurses once at most, because the cleared flag leads into the first branch.
    return SwitchTool(id);
  }
  const int answer = top->OnSwitchRequest(id);
  // Answer 0 means the active tool refuses to give way, even to its own button. True is returned
  // so that no failure message appears.
  if (answer == 0) return true;
  if (id == top->GetId()) {
    // The active tool's own button again: it ends and the one under it (if any) resumes.
    top->Suspend();
    EndTopTool();
    if (tools_.empty()) {
      tool_active_ = false;
    } else {
      GetActiveTool()->Resume();
    }
    return true;
  }
  top->Suspend();
  // Answer 2 keeps the old tool suspended under the new one; other nonzero answers end it. With A
  // active and B requested, 2 gives A, B and 1 gives just B.
  if (answer != 2) EndTopTool();
  const bool started = StartTool(id);
  // Runs even when the start failed: the tool now on top, perhaps the one just suspended, is
  // resumed, while false still reports the failure.
  if (!tools_.empty()) {
    GetActiveTool()->Resume();
  } else {
    tool_active_ = false;
  }
  return started;
}

}  // namespace ToolManagerNS
