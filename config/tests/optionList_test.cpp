// Option lists: the scope rule, replacing in place, merging, removal,
// capacity, assignment and the option-policy seam.
#include <gtest/gtest.h>

#include <string>

#include "configKeys.h"
#include "log_capture.h"
#include "model_test_util.h"
#include "optionList.h"

// A list takes a key when the scope bits in the registry and the list's own bits overlap. server
// has scope 3, so lists 1 and 2 both take it and list 8 does not (3 & 8 = 0).
TEST(OptionList, ScopeDecidesWhichRegisteredKeysAListTakes) {
  struct row {
    const char* key;
    bool global, connection, network;
  } rows[] = {
      {"displayName", false, true, false}, {"video", true, false, false},
      {"server", true, true, false},       {"clientIP", false, false, true},
      {"setupPassword", false, false, true}, {"printer", true, false, false},
  };
  LogCapture log;
  for (const row& r : rows) {
    // New lists for every row, so the size sum below counts this row's key alone: 2 for server, 1
    // for each other row.
    optionList g(1), c(2), n(8);
    EXPECT_EQ(g.setOption(r.key, ws("x")), r.global) << r.key;
    EXPECT_EQ(c.setOption(r.key, ws("x")), r.connection) << r.key;
    EXPECT_EQ(n.setOption(r.key, ws("x")), r.network) << r.key;
    EXPECT_EQ(g.size() + c.size() + n.size(), int(r.global) + int(r.connection) + int(r.network));
  }
  EXPECT_EQ(log.errors(), 0) << "a key of another scope is refused without a report";
}

TEST(OptionList, UnknownKeyIsReportedOnEveryList) {
  // Each scope makes two failing calls, one with an unknown name and one with a null key, and each
  // call must log one error and store nothing.
  for (int scope : {1, 2, 8}) {
    LogCapture log;
    optionList list(scope);
    EXPECT_FALSE(list.setOption("colour", ws("red")));
    EXPECT_FALSE(list.setOption(nullptr, ws("red")));
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(log.errors(), 2);
  }
}

TEST(OptionList, AnEqualKeyIsReplacedInPlaceKeepingItsSpelling) {
  optionList list(1);
  ASSERT_TRUE(list.setOption("server", ws("a")));
  ASSERT_TRUE(list.setOption("video", ws("VESA(f)")));
  // Keys match without regard to case, so this overwrites the first entry instead of adding a
  // third. The entry keeps both its position and the spelling it was first stored with.
  ASSERT_TRUE(list.setOption("SERVER", ws("b")));
  ASSERT_TRUE(list.setOption("Video", ws("vmware")));
  EXPECT_EQ(names(list), "server,video");
  EXPECT_EQ(value(list, "VIDEO"), "vmware");
  EXPECT_EQ(value(list, "server"), "b");
  // Lists filled directly keep the caller's spelling of a new key.
  ASSERT_TRUE(list.setOption("KeyBoard", ws("de")));
  EXPECT_EQ(names(list), "server,video,KeyBoard");
}

TEST(OptionList, EmptyValuesAreStoredAndGivenBack) {
  optionList list(1);
  ASSERT_TRUE(list.setOption("user", ws("")));
  // The marker text shows whether isOptionSet wrote to out: a stored empty value must overwrite
  // it, while an unset key must leave it alone.
  stroka_base<unsigned short> out = ws("untouched");
  EXPECT_TRUE(list.isOptionSet("user", out));
  EXPECT_TRUE(out.empty());
  out = ws("untouched");
  EXPECT_FALSE(list.isOptionSet("domain", out));
  EXPECT_EQ(str16(out), u"untouched");
}

TEST(OptionList, AFullListRefusesANewKeyButStillReplaces) {
  // The configurator's policy takes any name; with the registry's 71 keys
  // a list can never fill, so a policy that knows every name fills it.
  struct anyName : optionPolicy {
    // The key is ignored and scope 3 is given for every name, which overlaps the list's scope 1,
    // so only the capacity can stop a new key.
    lookupResult lookup(const char*, const versionSpec*, const char**, int* scope) const override {
      *scope = 3;
      return OPTION;
    }
  } policy;
  // The guard puts the policy in force for the lifetime of this object. The policy is declared
  // first and so outlives it.
  policyGuard guard(&policy);
  optionList list(1);
  // Fills the list with k0 to k89, which makes k90 below the first key without a slot.
  for (int i = 0; i < optionList::capacity; ++i)
    ASSERT_TRUE(list.setOption(("k" + std::to_string(i)).c_str(), ws("v")));
  {
    LogCapture log;
    EXPECT_FALSE(list.setOption("k90", ws("v"))) << "overflow is a failure, not a success";
    EXPECT_EQ(log.errors(), 1);
  }
  EXPECT_EQ(list.size(), 90);
  // Replacing needs no free slot, so it works on a full list. K7 finds k7 through the same
  // case-blind match.
  EXPECT_TRUE(list.setOption("K7", ws("new")));
  EXPECT_EQ(value(list, "k7"), "new");
  EXPECT_EQ(list.getOption("k90"), nullptr);
}

TEST(OptionList, RemovalKeepsTheOrderOfTheRest) {
  optionList list(1);
  for (const char* k : {"server", "user", "domain", "shell", "directory"}) list.setOption(k, ws(k));
  EXPECT_TRUE(list.removeOption("DOMAIN"));
  EXPECT_EQ(names(list), "server,user,shell,directory");
  EXPECT_FALSE(list.removeOption("domain"));
  // Removal by index closes the gap: server leaves slot 0 and user moves into it.
  EXPECT_TRUE(list.removeOptionAt(0));
  EXPECT_EQ(names(list), "user,shell,directory");
  {
    LogCapture log;
    // Three options are left, so the valid indexes are 0 to 2. The test takes both the first index
    // past the end and a negative one.
    EXPECT_FALSE(list.removeOptionAt(3));
    EXPECT_FALSE(list.removeOptionAt(-1));
    EXPECT_EQ(log.errors(), 2);
  }
  list.clear();
  EXPECT_EQ(list.size(), 0);
}

TEST(OptionList, MergingLetsTheLaterListWinInTheEarlierPlace) {
  optionList common(1), tmpl(1), own(1);
  common.setOption("keyboard", ws("en-us"));
  common.setOption("video", ws("VESA(f)"));
  tmpl.setOption("keyboard", ws("de"));
  tmpl.setOption("bpp", ws("24"));
  own.setOption("video", ws("vmware"));
  optionList merged(1);
  // The order of the merges sets the priority. keyboard goes from en-us to de in slot 0, bpp is
  // appended, and video then becomes vmware in slot 1.
  merged += common;
  merged += tmpl;
  merged += own;
  EXPECT_EQ(names(merged), "keyboard,video,bpp");
  EXPECT_EQ(value(merged, "keyboard"), "de");
  EXPECT_EQ(value(merged, "video"), "vmware");

  optionList connection(2);
  connection.setOption("server", ws("c"));
  merged += connection;  // scopes share no bit: nothing happens
  EXPECT_EQ(value(merged, "server"), "<unset>");
  merged -= connection;
  EXPECT_EQ(merged.size(), 3);

  // Subtraction takes out the keys found in tmpl, keyboard and bpp. video stays because tmpl does
  // not hold it.
  merged -= tmpl;
  EXPECT_EQ(names(merged), "video");
}

TEST(OptionList, MergingChecksEachOptionAgainstTheTargetScope) {
  optionList wide(3), global(1);
  wide.setOption("video", ws("v"));
  wide.setOption("displayName", ws("d"));
  wide.setOption("server", ws("s"));
  // The lists share bit 1, so the merge goes ahead, but each key is still checked by itself:
  // displayName has scope 2 and is left out, while server with scope 3 passes.
  global += wide;
  EXPECT_EQ(names(global), "video,server");
}

TEST(OptionList, AssignmentTakesTheScopeAndFiltersThroughTheRegistry) {
  optionList connection(2);
  connection.setOption("server", ws("a"));
  connection.setOption("displayName", ws("Office"));
  optionList list(1);
  list.setOption("video", ws("x"));
  // The target must have scope 2 before the options are filtered, since displayName would be
  // refused under the old scope 1. The old video entry is dropped.
  list = connection;
  EXPECT_EQ(list.scope, 2);
  EXPECT_EQ(names(list), "server,displayName");

  optionList empty(2), target(1);
  target.setOption("video", ws("x"));
  // An empty source still counts: the target loses its options and takes scope 2.
  target = empty;
  EXPECT_EQ(target.scope, 2);
  EXPECT_EQ(target.size(), 0);
}

TEST(OptionList, SelfAssignmentAndSelfMergeKeepTheList) {
  optionList list(1);
  list.setOption("server", ws("a"));
  list.setOption("video", ws("b"));
  optionList& same = list;
  // Source and target are the same object here, so clearing the target before reading the source
  // would lose both options.
  list = same;
  EXPECT_EQ(names(list), "server,video");
  EXPECT_EQ(value(list, "video"), "b");
  list += same;
  EXPECT_EQ(names(list), "server,video");
  EXPECT_EQ(value(list, "server"), "a");
  // The list being walked is also the one that shrinks, and still no entry may be skipped.
  list -= same;
  EXPECT_EQ(list.size(), 0);
}

TEST(OptionList, CopiesAreDeepAndExact) {
  optionList list(2);
  list.setOption("server", ws("a"));
  optionList copy(list);
  // Changing the copy must not reach the original, which still gives "a" afterwards.
  copy.setOption("server", ws("b"));
  EXPECT_EQ(value(list, "server"), "a");
  EXPECT_EQ(copy.scope, 2);
  optionList other(1);
  // copyFrom brings the scope along with the options, so other goes from scope 1 to 2.
  other.copyFrom(copy);
  EXPECT_EQ(other.scope, 2);
  EXPECT_EQ(value(other, "server"), "b");
}

TEST(OptionList, ValuesAreCutAt4096Units) {
  optionList list(1);
  std::u16string big(5000, u'x');
  // An over-long value is shortened, not refused: setOption succeeds and 4096 of the 5000 units
  // are kept.
  ASSERT_TRUE(list.setOption("user", ws(big)));
  EXPECT_EQ(list.getOption("user")->value.length, 4096);
}

TEST(OptionList, AnotherPolicyDecidesWhatAListTakes) {
  // The shape of the configurator's rule without a version option set:
  // any name but the structure words and one-character names, in both parts.
  struct configuratorLike : optionPolicy {
    lookupResult lookup(const char* key, const versionSpec*, const char**, int* scope) const override {
      // The order matters: the null test comes before the reads, and key[0] before key[1], so an
      // empty key is not read past its terminator. strCASEcmp is true for equal words here, the
      // reverse of the C library's strcasecmp.
      if (!key || !key[0] || !key[1] || strCASEcmp(key, "connection") || strCASEcmp(key, "template") ||
          strCASEcmp(key, "next"))
        return REFUSED;
      *scope = 3;
      return OPTION;
    }
  } policy;
  {
    policyGuard guard(&policy);
    LogCapture log;
    optionList list(2);
    EXPECT_TRUE(list.setOption("colour", ws("red")));
    // The registry gives video scope 1, which a list of scope 2 would refuse. The policy's scope 3
    // lets it in.
    EXPECT_TRUE(list.setOption("video", ws("v")));
    EXPECT_FALSE(list.setOption("x", ws("1")));
    EXPECT_FALSE(list.setOption("Template", ws("1")));
    EXPECT_EQ(names(list), "colour,video");
    // REFUSED is a silent answer, so the two refused keys leave the log without errors, unlike a
    // key unknown to the registry.
    EXPECT_EQ(log.errors(), 0);
  }
  // The guard's block has ended and the registry decides again, so colour is refused once more.
  optionList list(2);
  LogCapture log;
  EXPECT_FALSE(list.setOption("colour", ws("red")));
}
