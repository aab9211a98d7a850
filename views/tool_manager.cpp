// The main frame's stack of active tools and the switching between them.
#include "views/tool_manager.h"

#include "model/prompts.h"
#include "platform/win_app.h"

namespace ToolManagerNS {

CToolManagerFrame::~CToolManagerFrame() {
  // Tools still active are deleted top first, without End.
  while (!tools_.empty()) {
    delete tools_.back();
    tools_.pop_back();
  }
}

void CToolManagerFrame::OnToolCommand(int id) {
  CToolFactory* factory = Factory();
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
    return SwitchTool(id);
  }
  const int answer = top->OnSwitchRequest(id);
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
  if (answer != 2) EndTopTool();
  const bool started = StartTool(id);
  if (!tools_.empty()) {
    GetActiveTool()->Resume();
  } else {
    tool_active_ = false;
  }
  return started;
}

}  // namespace ToolManagerNS
