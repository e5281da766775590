// How the handlers and the control routes of a service family that keeps its own state (the club,
// the seasonal activities) reach it: a store is any struct of a `mutex` and a `state`, apart from
// the accounts' state. Lock order: a handler already holds the accounts' lock when it takes the
// family's; the control routes take the family's lock alone.
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

#include <httplib.h>

#include "control.h"
#include "router.h"

namespace kestrix::sim {

// Runs `work(state)` under the store's lock. A request answered by a result_code fault gets a
// copy of the accounts' state (`&ex.state != &ex.sim.store.state`) and keeps no change of the
// family's state either: it then works on a copy, thrown away afterwards.
template <class Store, class Work>
Reply with_family_state(Exchange& ex, Store& store, Work&& work) {
  std::lock_guard lock(store.mutex);
  const bool scratch = &ex.state != &ex.sim.store.state;
  decltype(store.state) copy;
  if (scratch) copy = store.state;
  return work(scratch ? copy : store.state);
}

// A control route's change: runs `change` on a copy of the state with the request's JSON body,
// under the store's lock, and keeps the copy when it went through, answering what `change`
// returns. A body that isn't JSON, or that `change` refuses, gets 400 and changes nothing.
template <class Store, class State = decltype(Store::state)>
void change_family_state(const httplib::Request& req, httplib::Response& res, Store& store,
                         const std::type_identity_t<std::function<json(State&, const json&)>>& change) {
  json doc = json::parse(req.body, nullptr, false);
  if (doc.is_discarded()) return answer(res, {{"ok", false}, {"error", "body is not JSON"}}, 400);
  std::lock_guard lock(store.mutex);
  State copy = store.state;
  json out;
  try {
    out = change(copy, doc);
  } catch (const std::exception& e) {
    return answer(res, {{"ok", false}, {"error", e.what()}}, 400);
  }
  store.state = std::move(copy);
  answer(res, out);
}

}  // namespace kestrix::sim
