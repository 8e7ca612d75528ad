// The boot the session awaits: from pryssor-net's settings and what the
// server's own command line says (its boot file, an analyse reset).
#pragma once
#include "boot_source.h"
#include "session.h"
#include "settings.h"

#include <optional>

// `unread_file`: set when the boot file is one that only the server may read.
BootPlan make_boot_plan(const Settings &s, std::optional<UnreadFile> *unread_file);

// The boot file the server's own command line names; empty for none.
std::string server_boot_file(Server server, const std::vector<std::string> &args);
