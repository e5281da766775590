// The readiness rule of a daily task reward: the day's tasks, then the activity chests; the first
// entry with the rule id decides, by its progress compared as integers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "djc/daily.h"

#include "core/json.h"
#include "service/account_runner.h"

namespace kestrix {
namespace {

// Parsed once, on the first call, and then shared as a constant. Ids and counts are mixed between
// numbers and strings so that both forms are read. Rules 302124 and 100040 stand in both lists
// with opposite progress, which shows which list decides.
const Json& task_list() {
  static const Json reply = Json::parse(R"({
    "ret": 0,
    "data": {
      "list": {
        "day": [
          {"iruleId": "100066", "iCurrentNum": 1,    "iCompleteNum": 1},
          {"iruleId": 100040,   "iCurrentNum": "0",  "iCompleteNum": "1"},
          {"iruleId": "302124", "iCurrentNum": "1",  "iCompleteNum": "1"},
          {"iruleId": "327091", "iCurrentNum": "10", "iCompleteNum": "9"},
          {"iruleId": "100003", "iCurrentNum": 2,    "iCompleteNum": 1}
        ]
      },
      "chest_list": {
        "silver": {"iruleId": "100001", "iCurrentNum": "50", "iCompleteNum": "50"},
        "gold":   {"iruleId": 100002,   "iCurrentNum": 50,   "iCompleteNum": 100},
        "dup":    {"iruleId": "302124", "iCurrentNum": 0,    "iCompleteNum": 1},
        "dup2":   {"iruleId": "100040", "iCurrentNum": 9,    "iCompleteNum": 1}
      }
    }
  })");
  return reply;
}

TEST(DjcTaskAward, ReadinessTable) {
  struct Case {
    const char* rule;
    bool ready;
    const char* why;
  };
  // An entry is ready when iCurrentNum >= iCompleteNum. For 100040 the day entry says 0 of 1, so
  // the chest's 9 of 1 is never reached. As texts "10" would sort before "9" and 327091 would
  // wrongly fail. "0100003" is read as decimal despite its leading zero and finds 100003 with 2 of
  // 1.
  for (const Case& c : std::vector<Case>{
           {"100066", true, "day task complete"},
           {"100040", false, "day task incomplete; its chest entry doesn't count"},
           {"302124", true, "in both lists: the day entry decides"},
           {"327091", true, "10 >= 9 as integers, not as texts"},
           {"100001", true, "chest complete"},
           {"100002", false, "chest incomplete"},
           {"424242", false, "in neither list"},
           {"0100003", true, "rule ids compared as integers"},
       }) {
    EXPECT_EQ(can_take_task_award(task_list(), c.rule, "4.1 查询"), c.ready) << c.rule << ": " << c.why;
  }
}

TEST(DjcTaskAward, ChestsAsAnEmptyListAndMissingMembers) {
  // An empty array in place of the chest object means no chests. Rule 1 is found among the day's
  // tasks, and rule 2, found nowhere, gives false instead of an error.
  const Json empty_chests = Json::parse(
      R"({"data": {"list": {"day": [{"iruleId": 1, "iCurrentNum": 1, "iCompleteNum": 1}]}, "chest_list": []}})");
  EXPECT_TRUE(can_take_task_award(empty_chests, "1", "4.1 查询"));
  EXPECT_FALSE(can_take_task_award(empty_chests, "2", "4.1 查询"));
}

// A reply that lacks what the rule reads, or holds another kind of value there, names the step
// and the member.
TEST(DjcTaskAward, UnusableRepliesNameTheStepAndTheMember) {
  // An absent member and one of the wrong kind get different messages, so null for day is reported
  // as a wrong type, not as missing. The path leads to the exact spot: list entries appear by
  // index, as in day[0], and chests by their key, as in c1.
  const struct {
    const char* reply;
    const char* message;
  } cases[] = {
      {R"({"ret": 0})", "4.1.1 查询当前任务状态：回复中缺少 data"},
      {R"({"data": {"list": {}, "chest_list": {}}})", "4.1.1 查询当前任务状态：回复中缺少 data.list.day"},
      {R"({"data": {"list": {"day": null}, "chest_list": {}}})",
       "4.1.1 查询当前任务状态：回复中的 data.list.day 应为列表，实际为 null"},
      {R"({"data": {"list": {"day": []}, "chest_list": "oops"}})",
       "4.1.1 查询当前任务状态：回复中的 data.chest_list 应为对象或列表，实际为 string"},
      {R"({"data": {"list": {"day": [{"iCurrentNum": 1}]}, "chest_list": {}}})",
       "4.1.1 查询当前任务状态：回复中缺少 data.list.day[0].iruleId"},
      {R"({"data": {"list": {"day": []}, "chest_list": {"c1": {"iruleId": 1, "iCurrentNum": 1}}}})",
       "4.1.1 查询当前任务状态：回复中缺少 data.chest_list.c1.iCompleteNum"},
  };
  for (const auto& c : cases) {
    try {
      // The result is dropped because only the exception matters. An exception of another type
      // would escape the handler and fail the test. The step text passed here must come back as
      // the start of the message.
      can_take_task_award(Json::parse(c.reply), "1", "4.1.1 查询当前任务状态");
      ADD_FAILURE() << "no error for " << c.reply;
    } catch (const ReplyError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace kestrix
