// Answers of the AMS flow endpoint, for every family whose flows it serves: a plain JSON
// object with `ret`, `msg`, `flowRet` (`iRet`, `sMsg`) and, on success, `modRet` (`sOutValue1`,
// ..., `jData`).
#pragma once

#include <string>

#include "router.h"

namespace kestrix::sim {

// A flow that did its work; `modRet` gets the flow's outputs.
Reply ams_success(const std::string& sMsg, json modRet = json::object());

// A flow the activity refused (already done, not allowed yet, ...): ret and iRet carry `code`.
Reply ams_refusal(const std::string& code, const std::string& sMsg);

// Result code of a flow the activity refused for the account's state (done already, not yet
// allowed).
inline constexpr const char* kRefused = "600";

// Refuses a request whose parameters the activity does not accept: -990304, "请求参数有误：<what>".
[[noreturn]] void reject_bad_parameter(const std::string& what);

// A body value of the flow, raw as sent ("" when absent).
std::string body_value(const Exchange& ex, const std::string& key);

// Result code of a flow that the activity doesn't have, an unknown activity id included.
inline constexpr const char* kUnknownFlow = "-1";

// Refuses a request for a flow that the activity doesn't have (or an activity that doesn't
// exist) as the service does: ret and iRet -1, "流程不存在：<activity>-<flow>"; journaled as
// rejected with `reason`.
[[noreturn]] void reject_unknown_flow(const std::string& activity_id, const std::string& flow_id,
                                      const std::string& reason);

}  // namespace kestrix::sim
