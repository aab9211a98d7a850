// CTirnDoc: the document of the single-document template. It holds no data (the project is the
// global model); opening a file loads it as a project.
#pragma once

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
  explicit CTirnDoc(CMainFrame* frame) : frame_(frame) {}

  bool OnNewDocument() override { return true; }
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

 private:
  CMainFrame* frame_;
};
