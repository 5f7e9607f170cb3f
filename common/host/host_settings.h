// HOST.CFG: the sysop's settings for the host the suite runs on.
//
// The file lives in the home directory (the directory that holds KELD.CFG)
// and holds KEY=VALUE lines; blank lines and lines starting with "#" are
// ignored, keys are matched without regard to letter case, and blanks
// around keys and values are dropped.  Every key has a default that works
// on Debian, so a board without the file runs.  Keys:
//   A= .. Z=          drive map: DOS drive letter to a host directory
//   COM1= .. COM16=   caller line of each port: a device path or "stdio"
//   ZMODEM=           Zmodem sender with fixed arguments (default "sz -b -r",
//                     "sz -b -e -r" on a stdio line)
//   ARCLIST=          archive lister with fixed arguments ("unzip -v")
//   MSGPOST=          message poster (none by default)
//   ARCNOTE=          archive comment tool (the suite's own arcnote beside
//                     the running program, else on the PATH)
#pragma once

#include <map>
#include <string>
#include <vector>

namespace keld {

struct HostSettings {
  std::string homeDir;                        // absolute, no trailing "/"
  std::string file;                           // path of HOST.CFG
  std::map<std::string, std::string> values;  // keys upper case
  std::vector<std::string> warnings;          // "HOST.CFG:3: ..." lines
};

// Reads HOST.CFG from homeDir.  A missing file is no error (defaults hold).
// Lines that are not KEY=VALUE are skipped with a warning naming the file
// and line; the return value is false only when the file exists but
// cannot be read.
bool LoadHostSettings(const std::string& homeDir, HostSettings& settings,
                      std::string* error);

// The value of a key, or the fallback when the key is not set.
std::string HostSetting(const HostSettings& settings, const std::string& key,
                        const std::string& fallback = "");

// A program setting split into its argument vector at blanks (no shell
// syntax: quotes group words, nothing else is special).
std::vector<std::string> SplitProgramSetting(const std::string& value);

}  // namespace keld
