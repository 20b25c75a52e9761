/*
 * Prepares the texts of a delete question from a song. For front ends without a Delete window, it
 * asks the question through IShell with four buttons and maps the chosen index back to
 * EDeleteChoice.
 */
#include "fileops/delete_window.h"

#include "foundation/shell.h"
#include "foundation/text.h"
#include "foundation/utf8.h"
#include "library/song.h"

CDeleteQuestion MakeDeleteQuestion(CSong& song) {
    CDeleteQuestion question;
    question.song = &song;
    question.fileName = RepairUtf8(song.FileName());
    char text[32];
    // Minutes and seconds: 185 seconds gives "03:05". Past 99 minutes the field widens, so 6000
    // seconds gives "100:00".
    FormatBounded(text, sizeof text, "%02d:%02d", song.lengthSeconds / 60, song.lengthSeconds % 60);
    question.length = text;
    // As the list's sample-rate column shows it.
    const int32_t rate = song.sampleRate > 1000 ? song.sampleRate / 1000 : song.sampleRate;
    FormatBounded(text, sizeof text, "%d kHz", rate);
    question.rate = text;
    return question;
}

EDeleteChoice CShellDeleteWindow::Ask(const CDeleteQuestion& question) {
    static constexpr EDeleteChoice kChoices[] = {EDeleteChoice::Delete, EDeleteChoice::Skip,
                                                 EDeleteChoice::DeleteAll, EDeleteChoice::Cancel};
    const int answer = shell_.Ask(question.fileName, question.length + ", " + question.rate,
                                  {"Delete", "Skip", "Delete All", "Cancel"}, 3);
    // The answer is an index into the button list. Any value outside 0 to 3, including a negative
    // one, is treated as Cancel.
    return answer >= 0 && answer < 4 ? kChoices[answer] : EDeleteChoice::Cancel;
}
