#pragma once
// A song list view over an application object whose songs are made in
// memory, for the list view's tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "foundation/text.h"
#include "support/temp_dir.h"
#include "ui/song_list_view.h"

struct SongListFixture : ::testing::Test {
    CTempDir dir;
    CApp app{NullShell(), {dir.File("Melodex.prefs"), dir.File("Melodex.cache")}};
    std::unique_ptr<CSongListView> view = std::make_unique<CSongListView>(app);

    ~SongListFixture() override { view.reset(); }

    CSong& Add(const std::string& fileName, const char* title = "", const char* artist = "") {
        auto song = std::make_unique<CSong>();
        song->fileRef.path = "/music/" + fileName;
        CopyBounded(song->tags.title, sizeof song->tags.title, title);
        CopyBounded(song->tags.artist, sizeof song->tags.artist, artist);
        song->savedTags = song->tags;
        return app.songs.Append(std::move(song));
    }

    // Songs of the top-level rows, top to bottom.
    std::vector<std::string> TopRows(int section = SectionOf(ESongColumn::FileName)) const {
        std::vector<std::string> texts;
        CSongListModel& model = view->Model();
        for (int row = 0; row < model.rowCount(); ++row)
            texts.push_back(model.index(row, section).data().toString().toStdString());
        return texts;
    }
};
