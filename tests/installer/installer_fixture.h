#pragma once
// An installer folder carrying a stand-in application and script, and empty
// places to install into, all below one temporary folder.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "installer/installer.h"
#include "support/temp_dir.h"

struct CInstallerFixture {
    CTempDir dir;
    CInstallerFolders folders;

    explicit CInstallerFixture(const std::string& version = "new") {
        SetProgram("#!/bin/sh\n# " + version + "\n");
        dir.Write("installer/Melodex.app/share/melodex/notes", version);
        dir.Write("installer/Sonaria", "#!/bin/sh\n# script " + version + "\n");
        chmod(dir.File("installer/Sonaria").c_str(), 0755);
        std::filesystem::create_directories(dir.File("opt"));
        folders.bundle = dir.File("installer");
        folders.localApplications = dir.File("opt");
        folders.userApplications = dir.File("home/Applications");
        folders.scripts = dir.File("home/.local/share/nautilus/scripts");
        folders.preferences = dir.File("home/.config/Melodex");
        folders.menuEntries = dir.File("home/.local/share/applications");
    }

    // The program that the installer carries as the application's.
    void SetProgram(const std::string& text, mode_t mode = 0755) {
        const std::string program = dir.Write("installer/Melodex.app/bin/melodex", text);
        chmod(program.c_str(), mode);
    }
};
