// The catalogue of DJC games, read once at start from reference_data/djc_biz_list.json.
#pragma once

#include <string>

#include "djc/records.h"

namespace kestrix {

inline constexpr const char* game_catalogue_file = "reference_data/djc_biz_list.json";

// Reads the catalogue (by default the working folder's, else the one shipped with the program);
// throws std::runtime_error describing what is wrong with the file.
void load_game_catalogue(const std::string& path);
void load_game_catalogue();

// The catalogue file that load_game_catalogue() reads.
std::string game_catalogue_path();

// The game with that display name. When there is none: a message box, the editor on the
// catalogue file, and the end of the program with status -1.
GameInfo get_game_info(const std::string& name);

// True when the catalogue has a game of that display name.
bool has_game_info(const std::string& name);

// The game with that business code (codes taken from catalogue records).
GameInfo get_game_info_by_bizcode(const std::string& bizcode);

}  // namespace kestrix
