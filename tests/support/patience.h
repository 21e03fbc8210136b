#pragma once
// How long a test waits for what only a hang would keep from coming: with every core busy, or
// under the sanitizers, a program may take seconds to start where an idle machine takes
// milliseconds.
constexpr int kPatienceMs = 120000;
