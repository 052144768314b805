// The console, the one platform-specific piece of the front end.
#pragma once

#include <cstdio>

// Makes standard output unbuffered when it is a console, so the overwrite
// question and each progress update show at once.
void initConsole();

// The answer to a question.
enum class KeyAnswer {
    Yes,         // 'y' or 'Y'
    No,          // any other key, a special key included
    NoTerminal,  // no console to read a key from: nobody could answer
};

// Reads one key from the console itself (not from redirected input), without
// echo and without Enter; Ctrl-C is read as a key. The question, already
// printed to standard output, is shown on the console as well when standard
// output goes elsewhere, so nobody waits for a key without knowing it.
KeyAnswer readYesKey(const char *question);

// "-r -": the data takes standard output, and every message printed to
// standard output from here on goes to standard error instead. Call before
// anything is printed.
void sendMessagesToStandardError();
// Whether the tool was started without standard output or standard input
// (">&-", "<&-"): the data of "-" would have nowhere to go or come from.
bool standardOutputClosed();
bool standardInputClosed();
// The data streams of "-": standard output as it was before
// sendMessagesToStandardError (null if that failed or was not called), and
// standard input; both binary.
FILE *standardOutputForData();
FILE *standardInputForData();
