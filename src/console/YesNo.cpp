/*
 * Loops over awaitKey(), which shows a question asked again before it sleeps.
 */
#include "console/YesNo.h"

std::string awaitYesNo(TextConsole& console, const std::function<void()>& askAgain) {
    for (;;) {
        std::string key = console.awaitKey();
        if (isYes(key) || isNo(key)) return key;
        console.beep();
        if (askAgain) askAgain();
    }
}
