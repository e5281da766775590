// Prepares the working directory the program runs in against the stand-in: the deployment
// file naming the stand-in's hosts and CA, the files shipped beside the program, a config.toml
// with the stand-in's accounts, and last sim.json, which tells tests where everything is.
#pragma once

#include <map>
#include <string>

#include "context.h"
#include "state.h"

namespace kestrix::sim {

// Top-level keys of the shipped deployment file with their values as TOML text (strings quoted).
// Throws std::runtime_error when the file can't be read or parsed.
std::map<std::string, std::string> read_shipped_deployment(const std::string& path);

// The value of a string key of the shipped deployment ("" when absent or not a string).
std::string shipped_string(const std::string& path, const std::string& key);

// DIR/deployment.toml: every key of the shipped file, hosts and CA of this run, the shipped
// signing key, netdisk page and feedback group, and this run's counter store credentials.
void write_deployment(const Settings& s, const std::string& shipped_path);

// Copies everything in `resources_dir` but deployment.toml into DIR.
void copy_resources(const std::string& resources_dir, const std::string& dir);

// DIR/config.toml for the accounts of the state, in the "by_hand" login mode, with the readme
// and changelog pages of the stand-in.
void write_config(const Settings& s, const State& state, bool quick = false);

// DIR/sim.json {"port","control_url","ca_file","hosts","pid"}, written whole at once.
void write_sim_json(const Settings& s);

// A TOML basic string of the text (quoted and escaped).
std::string toml_string(const std::string& text);

// Writes a file whole (replacing it) with the given permission bits.
void write_file(const std::string& path, const std::string& text, unsigned mode = 0644);

}  // namespace kestrix::sim
