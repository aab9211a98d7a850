// The string table: numbered texts of the window framework and of the application.
#pragma once

#include <QString>
#include <initializer_list>
#include <string>

namespace tirn {

struct StringResource {
  int id;
  const char* text;  // UTF-8
};

// Adds texts to the table; an id registered again takes the newer text. The framework's own
// texts (status-bar indicators, the idle prompt, the data-exchange messages) are always present.
void RegisterStrings(std::initializer_list<StringResource> strings);

// The text of the id, or an empty string when the table does not define it.
std::string LoadResString(int id);
QString LoadResQString(int id);
bool HasResString(int id);

// Ids of the framework texts.
inline constexpr int kIdsIdleMessage = 57345;       // "Ready"
inline constexpr int kIdsIndicatorCaps = 59137;     // "CAP"
inline constexpr int kIdsIndicatorNum = 59138;      // "NUM"
inline constexpr int kIdsIndicatorScroll = 59139;   // "SCRL"
inline constexpr int kIdpParseInt = 61704;          // "Please enter an integer."
inline constexpr int kIdpParseReal = 61705;         // "Please enter a number."
inline constexpr int kIdpParseIntRange = 61706;     // "Please enter an integer between %1 and %2."
inline constexpr int kIdpParseRealRange = 61707;    // "Please enter a number between %1 and %2."
inline constexpr int kIdpParseStringSize = 61708;   // "Please enter no more than %1 characters."
inline constexpr int kIdpParseUInt = 61710;         // "Please enter a positive integer."

// Replaces %1, %2, ... by the arguments, as the framework's message formatting does.
std::string FormatResString(int id, std::initializer_list<std::string> arguments);

}  // namespace tirn
