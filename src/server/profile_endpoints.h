// The endpoints of profiles and share codes, and the active profile following each change.
#pragma once

#include "server/api.h"

#include <string_view>

namespace vorlen {

ApiAnswer profiles_endpoint(App& app);
ApiAnswer save_profile_endpoint(App& app, const ApiRequest& request);
ApiAnswer delete_profile_endpoint(App& app, const ApiRequest& request);
ApiAnswer rename_profile_endpoint(App& app, const ApiRequest& request);
ApiAnswer export_profile_endpoint(App& app, std::string_view name);
ApiAnswer import_profile_endpoint(App& app, const ApiRequest& request);
/// One change of the game folder to the named profile; 204, with a box when it failed.
Reply switch_profile_endpoint(App& app, const ApiRequest& request, Questions& questions);

/// Makes `active` the game's active profile without changing any profile (after a start undid or
/// finished an interrupted switch, or an undo of one): the one the folder holds now.
void make_profile_active(App& app, const std::string& game_id, const std::string& active);

/// After a change to the selected game's mods or settings: its active profile, when profiles are
/// stored for it, takes the setup as it is now. A failure is logged.
void follow_active_profile(App& app);

} // namespace vorlen
