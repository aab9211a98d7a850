// The process-wide string table.
#include "platform/string_table.h"

#include <map>
#include <mutex>
#include <vector>

namespace tirn {

namespace {

// Keeps the numbered texts in one process-wide map behind a mutex and fills in their placeholders.
// RegisterStrings adds or replaces entries, and LoadResString and HasResString look them up under
// the same lock. FormatResString works on the copy that LoadResString returns, so the lock is free
// again while it formats.
struct Table {
  std::mutex mutex;
  std::map<int, std::string> texts{
      {kIdsIdleMessage, "Ready"},
      {kIdsIndicatorCaps, "CAP"},
      {kIdsIndicatorNum, "NUM"},
      {kIdsIndicatorScroll, "SCRL"},
      {kIdpParseInt, "Please enter an integer."},
      {kIdpParseReal, "Please enter a number."},
      {kIdpParseIntRange, "Please enter an integer between %1 and %2."},
      {kIdpParseRealRange, "Please enter a number between %1 and %2."},
      {kIdpParseStringSize, "Please enter no more than %1 characters."},
      {kIdpParseUInt, "Please enter a positive integer."},
  };
};

Table& TheTable() {
  // Built on the first call, so static objects in other files can register texts during their own
  // construction.
  static Table table;
  return table;
}

}  // namespace

void RegisterStrings(std::initializer_list<StringResource> strings) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  for (const StringResource& s : strings) table.texts[s.id] = s.text;
}

std::string LoadResString(int id) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  const auto it = table.texts.find(id);
  return it == table.texts.end() ? std::string() : it->second;
}

QString LoadResQString(int id) { return QString::fromStdString(LoadResString(id)); }

bool HasResString(int id) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  return table.texts.count(id) != 0;
}

std::string FormatResString(int id, std::initializer_list<std::string> arguments) {
  const std::string pattern = LoadResString(id);
  const std::vector<std::string> args(arguments);
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '9') {
      // A single digit is read, and '1' maps to index 0: "%12" gives the first argument followed
      // by "2". A number beyond the arguments gives nothing, while a '%' before another character
      // stays as it is.
      const size_t n = static_cast<size_t>(pattern[i + 1] - '1');
      if (n < args.size()) out += args[n];
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace tirn
