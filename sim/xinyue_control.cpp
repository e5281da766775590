#include "xinyue_control.h"

#include <functional>
#include <stdexcept>
#include <string>

#include "control.h"
#include "family_store.h"
#include "xinyue_state.h"

namespace kestrix::sim {

namespace {

// Changes the club's state with the request's JSON body (change_family_state), after the
// club's periods have rolled over.
void change_club(const httplib::Request& req, httplib::Response& res,
                 const std::function<json(ClubState&, const json&)>& change) {
  change_family_state(req, res, club_store(), [&change](ClubState& club, const json& doc) {
    club.roll_over();
    return change(club, doc);
  });
}

// A body without "id", even an empty object, dissolves every team.
json dissolve(ClubState& club, const json& doc) {
  json gone = json::array();
  if (doc.is_object() && doc.contains("id")) {
    // A numeric id is accepted too: 12 dumps to "12", the form of the map's keys.
    std::string id = doc["id"].is_string() ? doc["id"].get<std::string>() : doc["id"].dump();
    if (!club.teams.count(id)) throw std::invalid_argument("no team " + id);
    club.dissolve(id);
    gone.push_back(id);
  } else {
    // Starts again from begin() each time, because dissolve erases the entry just listed.
    while (!club.teams.empty()) {
      gone.push_back(club.teams.begin()->first);
      club.dissolve(club.teams.begin()->first);
    }
  }
  return {{"ok", true}, {"dissolved", gone}};
}

}  // namespace

void install_xinyue_control(httplib::Server& server) {
  server.Get("/__sim/xinyue", [](const httplib::Request&, httplib::Response& res) {
    ClubStore& store = club_store();
    std::lock_guard lock(store.mutex);
    store.state.roll_over();
    answer(res, record_json(store.state));
  });
  server.Post("/__sim/xinyue", [](const httplib::Request& req, httplib::Response& res) {
    change_club(req, res, [](ClubState& club, const json& doc) {
      club = record_from_json<ClubState>(doc);
      return json{{"ok", true}};
    });
  });
  server.Post(R"(/__sim/xinyue/member/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    std::string qq = req.matches[1];
    change_club(req, res, [&qq](ClubState& club, const json& doc) {
      patch_record(club.member(qq), doc);
      return json{{"ok", true}};
    });
  });
  server.Post("/__sim/xinyue/team", [](const httplib::Request& req, httplib::Response& res) {
    change_club(req, res, [](ClubState& club, const json& doc) {
      return json{{"ok", true}, {"id", put_team(club, doc)}};
    });
  });
  server.Post("/__sim/xinyue/dissolve", [](const httplib::Request& req, httplib::Response& res) {
    change_club(req, res, dissolve);
  });
  server.Post("/__sim/xinyue/settings", [](const httplib::Request& req, httplib::Response& res) {
    change_club(req, res, [](ClubState& club, const json& doc) {
      patch_record(club.settings, doc);
      return json{{"ok", true}};
    });
  });
}

}  // namespace kestrix::sim
