#include "State.h"

namespace hall {

std::string_view phaseName(Phase phase) {
    switch (phase) {
        case Phase::Playing: return "playing";
        case Phase::GameOver: return "game-over";
        case Phase::Stopped: return "stopped";
        case Phase::Ended: return "ended";
    }
    return "playing";
}

char letterOf(int number) {
    return number >= 1 && number <= 75 ? "BINGO"[(number - 1) / 15] : '?';
}

std::string jsonEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // The program's texts are code page 437 bytes; only ASCII ones are passed on as they are.
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string stateJson(const HallState& state) {
    std::string json = "{\"game\":" + std::to_string(state.game) + ",\"calls\":[";
    for (std::size_t i = 0; i < state.calls.size(); ++i) {
        if (i > 0) json += ',';
        json += std::to_string(state.calls[i]);
    }
    json += "],\"latest\":";
    json += state.latest ? std::to_string(*state.latest) : "null";
    json += ",\"phase\":\"";
    json += phaseName(state.phase);
    json += '"';
    if (state.phase == Phase::Stopped) json += ",\"message\":\"" + jsonEscape(state.message) + '"';
    json += '}';
    return json;
}

}  // namespace hall
