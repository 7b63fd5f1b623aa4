// Shared set-up of the checks' tests: drive C: in a fresh host directory with
// C:\WINDOWS and C:\Downloads, the installer C:\Downloads\Aquarium.exe as the
// running module, every stand-in control at its default, and comparisons of
// the message boxes shown.
#ifndef QMINST_TESTS_CHECKS_TEST_H
#define QMINST_TESTS_CHECKS_TEST_H

#include "checks.h"
#include "state.h"

#include "control.h"
#include "control_checks.h"
#include "control_system.h"
#include "control_ui.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ExpectedBox {
    std::string caption;
    std::string text;
    UINT flags;
};

struct EntrySizes {
    uint32_t stored;
    uint32_t expanded; // 0: stored as is
};

class ChecksTest : public ::testing::Test {
  protected:
    std::filesystem::path drive; // the host directory of C:

    void SetUp() override;
    void TearDown() override;

    // Writes an installer file at the Windows path C:\PATH with entries of
    // these stored and expanded sizes.
    void PlaceInstaller(const std::string &path, const std::vector<EntrySizes> &entries);
    // Makes C:\PATH a file (or a directory).
    void PlaceFile(const std::string &path);
    void PlaceDirectory(const std::string &path);
};

// Every box shown, in order, owner included (always none).
void ExpectBoxes(const std::vector<ExpectedBox> &expected);

#endif
