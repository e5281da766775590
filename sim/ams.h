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

}  // namespace kestrix::sim
