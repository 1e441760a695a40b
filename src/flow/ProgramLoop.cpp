#include "flow/ProgramLoop.h"

#include "board/BoardMenu.h"
#include "board/NumberCalling.h"
#include "board/WinnerVerification.h"
#include "cards/CardCountEntry.h"
#include "cards/CardSheets.h"
#include "flow/GameEnd.h"
#include "flow/OpeningScreens.h"
#include "flow/ProgramStart.h"

Entry runEntry(Entry entry, Program& program) {
    switch (entry) {
        case Entry::ShowNotice: return showNotice(program);
        case Entry::ShowInstructions: return showInstructions(program);
        case Entry::SetupQuestions: return setupQuestions(program);
        case Entry::NewGame: return newGame(program);
        case Entry::ShowMenu: return showMenu(program);
        case Entry::AwaitMenuKey: return awaitMenuKey(program);
        case Entry::PickNumber: return pickNumber(program);
        case Entry::VerifyWinner: return verifyWinner(program);
        case Entry::PlayAnotherPrompt: return playAnotherPrompt(program);
        case Entry::RequestCards: return requestCards(program);
        case Entry::PrintCardSheets: return printCardSheets(program);
        // The end has no screen of its own; it shares the return below the switch.
        case Entry::EndProgram: break;
    }
    return Entry::EndProgram;
}

void runFrom(Entry entry, Program& program) {
    try {
        while (entry != Entry::EndProgram) {
            program.running = entry;
            entry = runEntry(entry, program);
            // A printing run reads no key: between its pairs the run answers the signals.
            if (entry == Entry::PrintCardSheets) program.console.answerSignals();
        }
    } catch (const PrinterError& failure) {
        program.console.stopWithError(failure.error, failure.where);
    }
}

int runProgram(Program& program) {
    int status = exitStatus::kNormalEnd;
    try {
        startProgram(program);
        runFrom(Entry::ShowNotice, program);
    } catch (const RunStopped& stopped) {
        // The error stop has shown its message and had its key; the run ends as usual, but tells
        // the shell that it failed or was broken off.
        status = stopped.exitStatus;
    }
    // Placed after the try block so that it runs after a normal end and after a stop alike. A
    // SignalReceived passes it by, and runOn in main.cpp then closes the printer itself.
    endProgram(program);
    return status;
}
