#pragma once
// The iTunes playlist chooser: the playlists of the iTunes library file with
// an icon by kind and their number of songs, the library first, then smart
// playlists, then ordinary ones. Import hands the chosen playlist (and the
// importer, which the add run then owns) to the application; each opening
// after Import or Cancel reads the library file afresh.

#include <functional>
#include <memory>
#include <string>

#include "library/itunes_library.h"
#include "ui/window.h"

class CItunesChooser : public CWindow {
public:
    // Starts adding the playlist's songs; false when that cannot start.
    using ImportHandler = std::function<bool(std::unique_ptr<CItunesLibrary>, int32_t playlist, bool incompleteOnly)>;

    // libraryPath: empty for the user's own library file.
    explicit CItunesChooser(ImportHandler import, std::string libraryPath = {});

    // Shows the playlists and returns when the user has chosen or cancelled.
    void Open();
    // As Open, without the modal run (for pictures and tests).
    bool Prepare();

    // The playlist indexes in row order.
    const std::vector<int32_t>& RowOrder() const { return rows_; }

    void Initialize() override;
    bool ControlHit(ControlSig sig) override;
    bool HandleCommand(ControlSig command) override;

private:
    void FillRows(int32_t selectPlaylist);
    int32_t SelectedPlaylist() const;
    void Import();
    void Cancel();

    ImportHandler import_;
    std::string libraryPath_;
    std::unique_ptr<CItunesLibrary> importer_;
    std::vector<int32_t> rows_;
    bool byCount_ = false;
};
