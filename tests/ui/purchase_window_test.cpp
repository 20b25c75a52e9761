// The account purchase form: a new account handed over from the
// preferences (checked with the service, then stored and logged in), a
// check the service refuses, more identifications for an account, and the
// main window's purchase command.

#include <QAction>
#include <QLineEdit>

#include "account_windows_fixture.h"
#include "support/fake_http_server.h"

namespace {

class Purchase : public AccountWindowsTest {
protected:
    void SetUp() override { AccountWindowsTest::SetUp(); }

    // Qt emits textEdited only for user edits, so it is raised here by hand after SetText; the
    // form enables DONE from that signal.
    static void Type(CWindow& window, ControlSig field, const char* text) {
        window.SetText(field, text);
        emit window.Control<QLineEdit>(field)->textEdited(QString::fromUtf8(text));
    }

    // Each test gets the purchase page's address, and the variable is restored when the fixture
    // ends.
    CScopedEnv page{"MELODEX_PURCHASE_PAGE", "http://127.0.0.1:9/buy/"};
};

TEST_F(Purchase, NewAccountFromThePreferencesIsCheckedStoredAndLoggedIn) {
    Start("ann", "secret");
    // An introductory account with none left makes NEWA the preferences' default button.
    App().prefs.introAccount = 1;
    App().prefs.identificationsLeft = 0;
    service.SetRelogin(CFakeResponse::Plain(200, "requests_available=100\n"));
    bool bought = false;
    InPrefs([&](CPrefsWindow& prefs) {
        EXPECT_EQ(DefaultButton(prefs), Sig("NEWA"));
        WhenModal<CPurchaseWindow>("Purchase", [&](CPurchaseWindow& form) {
            EXPECT_EQ(form.Widget()->windowTitle(), QStringLiteral("Create New Account"));
            EXPECT_TRUE(form.IsControlVisible(Sig("PUSR")));
            EXPECT_EQ(form.GetText(Sig("PUSR")), "") << "the introductory account's name is not handed over";
            // DONE stays disabled until both the name and the password have been typed.
            EXPECT_FALSE(form.IsEnabled(Sig("DONE")));
            // WEBB opens the purchase page in its new-account mode, which is checked against urls
            // at the end.
            form.Control<QAbstractButton>(Sig("WEBB"))->click();
            Type(form, Sig("PUSR"), "newbie");
            Type(form, Sig("PPAS"), "pw");
            EXPECT_TRUE(form.IsEnabled(Sig("DONE")));
            EXPECT_EQ(DefaultButton(form), Sig("DONE"));
            // DONE checks the typed account with the service before storing anything.
            form.HandleCommand(Sig("DONE"));
            EXPECT_EQ(form.GetText(Sig("STAT")), "Checking the account...");
            EXPECT_TRUE(form.IsControlVisible(Sig("WHEE")));
            // The form closes on its own once the check succeeds.
            EXPECT_TRUE(WaitUntil([&] { return !form.IsVisible(); }));
        }, &bought);
        prefs.HandleCommand(Sig("NEWA"));
        // Handing over to the purchase form closes the preferences.
        EXPECT_FALSE(prefs.IsVisible());
    });
    EXPECT_TRUE(bought);
    EXPECT_EQ(urls.opened, std::vector<std::string>{"http://127.0.0.1:9/buy/?mode=new"});
    EXPECT_STREQ(App().prefs.userName, "newbie");
    EXPECT_STREQ(App().prefs.password, "pw");
    // Storing the bought account also clears the introductory flag.
    EXPECT_EQ(App().prefs.introAccount, 0);
    EXPECT_EQ(App().prefs.identificationsLeft, 100);
    // Saved, and logged in with it; the preferences stay closed.
    CApp reader(NullShell(), Paths());
    ASSERT_TRUE(LoadPrefs(reader.prefs, NullShell(), dir.File("Melodex.prefs").c_str()));
    EXPECT_STREQ(reader.prefs.userName, "newbie");
    // A log-in with the new account is started after the form closes.
    ASSERT_TRUE(App().reloginJob != nullptr);
    ASSERT_TRUE(TickInside([&] { return !App().reloginJob; }));
    EXPECT_EQ(Text(Sig("SONC")), "You have 100 identifications left.");
}

TEST_F(Purchase, RefusedAccountIsNotStoredAndThePreferencesComeBack) {
    Start("ann", "secret");
    App().prefs.introAccount = 1;
    App().prefs.identificationsLeft = 0;
    // No line feed after the number: a failed check.
    service.SetRelogin(CFakeResponse::Plain(200, "requests_available=100"));
    bool tried = false;
    bool back = false;
    InPrefs([&](CPrefsWindow& prefs) {
        WhenModal<CPurchaseWindow>("Purchase", [&](CPurchaseWindow& form) {
            Type(form, Sig("PUSR"), "nobody");
            Type(form, Sig("PPAS"), "wrong");
            form.HandleCommand(Sig("DONE"));
            // The form stays open after the refusal, so the test waits on Checking instead of on
            // the form's visibility.
            EXPECT_TRUE(WaitUntil([&] { return !form.Checking(); }));
            EXPECT_EQ(form.GetText(Sig("STAT")),
                      "The service does not know this name and password. Check them, or finish the purchase first.");
            // DONE is enabled again so the user can correct the fields and retry.
            EXPECT_TRUE(form.IsEnabled(Sig("DONE")));
            EXPECT_TRUE(form.IsVisible());
            // Cancelling the form brings the preferences back, still in the used-up introductory
            // state.
            WhenModal<CPrefsWindow>("Prefs", [&](CPrefsWindow& again) {
                EXPECT_EQ(again.GetText(Sig("STAT")).rfind("There is no more free identifications", 0), 0u);
            }, &back);
            form.HandleCommand(Sig("CANC"));
        }, &tried);
        prefs.HandleCommand(Sig("NEWA"));
    });
    EXPECT_TRUE(tried);
    EXPECT_TRUE(back);
    // The refused account is never stored, so the stored name is still "ann".
    EXPECT_STREQ(App().prefs.userName, "ann");
    EXPECT_EQ(App().prefs.introAccount, 1);
}

TEST_F(Purchase, MoreIdentificationsForTheAccountThenThePreferencesCheckIt) {
    Start("ann", "secret");
    // The first check reports zero left, which makes MORE the default button.
    service.SetRelogin(CFakeResponse::Plain(200, "requests_available=0\n"));
    bool shown = false;
    bool back = false;
    InPrefs([&](CPrefsWindow& prefs) {
        ASSERT_TRUE(TickInside([&] { return !App().reloginJob; }));
        ASSERT_EQ(DefaultButton(prefs), Sig("MORE"));
        // The check made when the preferences reopen will report 500.
        service.SetRelogin(CFakeResponse::Plain(200, "requests_available=500\n"));
        WhenModal<CPurchaseWindow>("Purchase", [&](CPurchaseWindow& form) {
            EXPECT_EQ(form.Widget()->windowTitle(), QStringLiteral("Buy More Identifications"));
            // In this mode the name field is hidden, and INFO names the current account in quotes.
            EXPECT_FALSE(form.IsControlVisible(Sig("PUSR")));
            EXPECT_NE(form.GetText(Sig("INFO")).find("\"ann\""), std::string::npos);
            form.Control<QAbstractButton>(Sig("WEBB"))->click();
            WhenModal<CPrefsWindow>("Prefs", [&](CPrefsWindow& again) {
                // Opening again checks the account, which now has more.
                ASSERT_TRUE(TickInside([&] { return !App().reloginJob; }));
                EXPECT_EQ(again.GetText(Sig("STAT")), "You have 500 identifications left on your account.");
            }, &back);
            // DONE in this mode reopens the preferences, which check the account again.
            form.HandleCommand(Sig("DONE"));
        }, &shown);
        prefs.HandleCommand(Sig("MORE"));
    });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(back);
    // The page opened in this mode carries the account's name.
    EXPECT_EQ(urls.opened, std::vector<std::string>{"http://127.0.0.1:9/buy/?mode=more&user=ann"});
}

TEST_F(Purchase, MainWindowCommandBuysAnAccountForAUserWithout) {
    // Start() with no account leaves the purchase command enabled for a user who has none.
    Start();
    bool bought = false;
    WhenModal<CPurchaseWindow>("Purchase", [&](CPurchaseWindow& form) {
        EXPECT_EQ(form.Widget()->windowTitle(), QStringLiteral("Create New Account"));
        Type(form, Sig("PUSR"), "zoe");
        Type(form, Sig("PPAS"), "pw");
        form.HandleCommand(Sig("DONE"));
        EXPECT_TRUE(WaitUntil([&] { return !form.IsVisible(); }));
    }, &bought);
    // Command states are refreshed before the action's enabled state is read.
    window->UpdateAllCommandStatus();
    QAction* buy = window->GetAction(Sig("PURC"));
    ASSERT_NE(buy, nullptr);
    ASSERT_TRUE(buy->isEnabled());
    // trigger runs the form's modal loop to its end before returning, so bought is already set
    // here.
    buy->trigger();
    EXPECT_TRUE(bought);
    EXPECT_STREQ(App().prefs.userName, "zoe");
    ASSERT_TRUE(App().reloginJob != nullptr) << "the new account is logged in";
    ASSERT_TRUE(TickInside([&] { return !App().reloginJob; }));
    // The new account reports the same 10 identifications the preferences tests get when no
    // relogin answer is set.
    EXPECT_EQ(Text(Sig("SONC")), "You have 10 identifications left.");
}

}  // namespace
