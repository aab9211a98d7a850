// The frames a 3D package's file keys a camera at: what the export tests read back to see which
// frames were written.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tirn::test {

// The frame numbers of the keys that follow `node` in a Maya scene: the even entries of its
// ".ktv" list.
inline std::vector<int> MayaKeyTimes(const std::string& scene, const std::string& node) {
  const size_t at = scene.find("-n \"" + node + "\"");
  if (at == std::string::npos) return {};
  // The values follow the quote that closes the attribute's name.
  const size_t list = scene.find('"', scene.find(".ktv[", at)) + 1;
  std::istringstream values(scene.substr(list, scene.find(';', list) - list));
  std::vector<int> times;
  double time = 0, value = 0;
  while (values >> time >> value) times.push_back(static_cast<int>(time));
  return times;
}

// The frame numbers of the camera positions a 3ds Max script keys.
inline std::vector<int> MaxScriptKeyTimes(const std::string& script) {
  static const std::regex key(R"(at time (\d+)f c0\.position)");
  std::vector<int> times;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), key); it != std::sregex_iterator(); ++it) {
    times.push_back(std::stoi((*it)[1]));
  }
  return times;
}

}  // namespace tirn::test
