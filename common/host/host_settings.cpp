/*
 * Reads HOST.CFG into a map of upper-case keys and answers lookups from it. LoadHostSettings must
 * run first to fill the settings; HostSetting then upper-cases its key in the same way, and
 * SplitProgramSetting turns a command value into words.
 */
#include "common/host/host_settings.h"

#include <cerrno>
#include <cstring>

#include "common/text/text.h"

namespace keld {

bool LoadHostSettings(const std::string& homeDir, HostSettings& settings,
                      std::string* error) {
  settings.homeDir = homeDir;
  while (settings.homeDir.size() > 1 && settings.homeDir.back() == '/')
    settings.homeDir.pop_back();
  settings.file = settings.homeDir + "/HOST.CFG";
  settings.values.clear();
  settings.warnings.clear();
  std::string data;
  if (!ReadWholeFile(settings.file, data)) {
    // errno must be looked at before another call can change it.
    if (errno == ENOENT) return true;
    if (error) *error = settings.file + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> lines = SplitLines(data);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = TrimText(lines[i]);
    while (!line.empty() && line.back() == '\t') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    std::string key =
        eq == std::string::npos ? "" : UpperCase(TrimText(line.substr(0, eq)));
    if (key.empty()) {
      settings.warnings.push_back("HOST.CFG:" + std::to_string(i + 1) +
                                  ": not a KEY=VALUE line, ignored");
      continue;
    }
    // The line is split at its first =, so a value may hold more of them. A repeated key keeps the
    // last value.
    settings.values[key] = TrimText(line.substr(eq + 1));
  }
  return true;
}

std::string HostSetting(const HostSettings& settings, const std::string& key,
                        const std::string& fallback) {
  auto it = settings.values.find(UpperCase(key));
  // A key set to nothing counts as set and gives the empty value, not the fallback.
  return it == settings.values.end() ? fallback : it->second;
}

std::vector<std::string> SplitProgramSetting(const std::string& value) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : value) {
    if (c == '"') {
      // Quotes only switch the mode: a"b c"d is the one word ab cd, and "" alone gives an empty
      // word because inWord is set.
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

}  // namespace keld
