// One QApplication for every window test, on the offscreen platform so the
// tests run without a display and never show a window on one.

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace {

class CQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        QApplication::closeAllWindows();
        app_.reset();
    }

private:
    char name_[8] = "test_ui";
    char* argv_[2] = {name_, nullptr};
    int argc_ = 1;
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

}  // namespace
