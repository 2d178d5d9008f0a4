// The viewer's record of the remote computer.
#pragma once

#include <cstdint>
#include <string>

// Plain record of what the viewer knows about the remote computer: text fields for identity,
// addresses, versions, locale, user and hardware, plus RAM, monitor count and flags, all
// defaulting to zero or false.
struct THostPC {
    std::string pcname, pcdescription, ipaddress_lan, ipaddress_public, id_remote, guid_remote, password_remote,
        version_remote, country, language, os_version_number, os_version_full, organization_name, username,
        screen_width, screen_height, Hashed_password, device, pc_cpu;
    int64_t pc_ram = 0;
    bool service_installed = false;
    bool is_onBook = false;
    bool only_viewing = false;
    bool not_allow_add_addressbook = false;
    int num_monitor = 0;
    bool ShareFiles = false;
};
