#pragma once
// What `--resolve` and `--get` share: reasons on standard error, the found video as one JSON
// object, and a browser engine that shows no window.
#include <string>

#include <nlohmann/json.hpp>

struct HeadlessAnswer;

// "tovalin: <why>" on standard error.
void SayReason(const std::string& why);

// {"site", "title", "address", "kind"} of what a page offered.
nlohmann::json FoundObject(const HeadlessAnswer& found);
// The object on one line of standard output, bytes that are no UTF-8 replaced.
void PrintObject(const nlohmann::json& object);

// Says why a page gave no video and returns `nothingCode` when it loaded and offered none
// (or nothing that can be saved), else `errorCode`.
int SayWhyNothing(const HeadlessAnswer& found, const std::string& address, int nothingCode, int errorCode);

// Before the application object: no window whatever display there is, and no start-up report
// of the engine among the reasons.
void PrepareHeadlessEngine();
