#include "common/listindex/library_walk.h"

#include <gtest/gtest.h>

#include <string>

#include "common/host/host_settings.h"
#include "common/host/test_dir.h"

namespace keld {
namespace {

// The catalogue takes a CD's name and list directory from its header
// whatever stands between its second and third "*": the fingerprint
// alone, with the listing key after it, or nothing.
TEST(ReadLibraryCatalogue, HeadersWithAndWithoutTheListingKey) {
  struct {
    std::string header;
    std::string name, listDos;
  } const cases[] = {
      {"Disc 3*CD*5012345*C:\\LISTS", "Disc 3", "C:\\LISTS\\A.LST"},
      {"Disc 3*CD*5012345 #1A2B3C4D*C:\\LISTS", "Disc 3", "C:\\LISTS\\A.LST"},
      {"\"Disc, 3*CD*5012345 #1A2B3C4D* C:\\LISTS \"", "Disc, 3",
       "C:\\LISTS\\A.LST"},
      {"Disc 3*CD**C:\\LISTS", "Disc 3", "C:\\LISTS\\A.LST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    TestDir home;
    HostSettings settings;
    home.Write("HOST.CFG", "C=" + home.path + "\n");
    ASSERT_TRUE(LoadHostSettings(home.path, settings, nullptr));
    home.Write("CDLIST.CFG", "#:\\,RL,Listed,CD01.DAT,,\r\n");
    home.Write("CD01.DAT", c.header + "\r\nA.LST,GAMES,Games\r\n");
    home.Write("LISTS/A.LST", "GAME.ZIP\r\n");
    const LibraryCatalogue catalogue =
        ReadLibraryCatalogue(settings, home.At("CDLIST.CFG"), 1);
    EXPECT_TRUE(catalogue.problems.empty());
    ASSERT_EQ(1u, catalogue.lists.size());
    EXPECT_EQ(c.name, catalogue.lists[0].cdName);
    EXPECT_EQ(c.listDos, catalogue.lists[0].listDos);
    EXPECT_EQ(home.At("LISTS/A.LST"), catalogue.lists[0].hostPath);
  }
}

}  // namespace
}  // namespace keld
