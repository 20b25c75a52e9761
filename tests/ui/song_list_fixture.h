#pragma once
// A song list view over an application object whose songs are made in
// memory, for the list view's tests.

#include <gtest/gtest.h>

#include <QHeaderView>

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

    static constexpr int kName = 1;  // the file name column
    static inline const int kTitle = SectionOf(ESongColumn::Title);

    CSong& Add(const std::string& fileName, const char* title = "", const char* artist = "") {
        auto song = std::make_unique<CSong>();
        song->fileRef.path = "/music/" + fileName;
        CopyBounded(song->tags.title, sizeof song->tags.title, title);
        CopyBounded(song->tags.artist, sizeof song->tags.artist, artist);
        song->savedTags = song->tags;
        return app.songs.Append(std::move(song));
    }

    // A column's texts of the rows under a parent, top to bottom.
    std::vector<std::string> Rows(int section = kName, const QModelIndex& parent = {}) const {
        std::vector<std::string> texts;
        const CSongListModel& model = view->Model();
        for (int row = 0; row < model.rowCount(parent); ++row)
            texts.push_back(model.index(row, section, parent).data().toString().toStdString());
        return texts;
    }

    static std::vector<std::string> Names(const std::vector<CSong*>& songs) {
        std::vector<std::string> names;
        for (const CSong* song : songs) names.emplace_back(song->FileName());
        return names;
    }

    // Shows the list at a size where every row and column can be hit.
    void Show() {
        view->resize(900, 400);
        view->show();
        view->header()->resizeSection(kTitle, 120);
    }
    QPoint CellCenter(const CSong& song, int section) const {
        return view->visualRect(view->Model().IndexOf(&song, section)).center();
    }
};
