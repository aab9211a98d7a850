// CTirnDoc: the document of the single-document template. It holds no data (the project is the
// global model); opening a file loads it as a project.
#pragma once

#include <cstdint>
#include <string>

class CMainFrame;

// The 3D tool document: no data, an empty serialisation.
class C3DToolDoc {
 public:
  virtual ~C3DToolDoc() = default;
  virtual bool OnNewDocument() { return true; }
  virtual bool OnOpenDocument(const std::string& path) { return true; }
  virtual bool OnSaveDocument(const std::string& path) { return true; }
};

class CTirnDoc : public C3DToolDoc {
 public:
  // The project as it is now counts as saved.
  explicit CTirnDoc(CMainFrame* frame);

  // Offers to save unsaved work first; true when the (empty) project may be started.
  bool OnNewDocument() override;
  // Loads ".tir" and ".tirb" projects, and any path that contains ".tirp", with their feature
  // descriptors. Any other path, or a project that does not load, shows why and leaves
  // the current project as it was; returns whether a project was loaded.
  bool OnOpenDocument(const std::string& path) override;

  // The document holds nothing, so saving writes an empty file. False when it cannot be written.
  bool OnSaveDocument(const std::string& path) override;
  // Asks for a file name and saves the document there, showing a failure. It always asks: the
  // path of an opened project must never receive the empty document.
  bool DoFileSave();

  // True for a path the document opens as a project.
  static bool IsProjectPath(const std::string& path);

  // Unsaved work: the project differs from what was last loaded, saved or imported (tracks,
  // cameras, manual tracks, colours, the sequence and the camera model), or the virtual objects
  // differ from their last file.
  bool IsProjectModified() const;
  bool AreObjectsModified() const;
  bool IsModified() const { return IsProjectModified() || AreObjectsModified(); }
  // The project as it is now counts as saved.
  void SetProjectSaved();
  // Before unsaved work is replaced or closed: asks "save changes?" (Yes / No / Cancel) for the
  // project and then for the virtual objects. Yes saves (Save asks for a name when the project
  // has none); false when the user cancelled, or a save failed or was cancelled, so the caller
  // keeps everything as it is.
  bool SaveModified();

 private:
  CMainFrame* frame_;
  uint64_t saved_project_digest_ = 0;
};
