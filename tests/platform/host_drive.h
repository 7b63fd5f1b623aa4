// A fresh host directory mapped as drive C: for one test, with C:\WINDOWS in
// it, and the stand-in's records forgotten.
#ifndef QMINST_TESTS_PLATFORM_HOST_DRIVE_H
#define QMINST_TESTS_PLATFORM_HOST_DRIVE_H

#include "control.h"
#include "control_system.h"
#include "control_ui.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class HostDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("qminst-platform-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "WINDOWS");
        HostMapDrive('C', root.string());
        HostResetSystem();
        HostResetUi();
    }
    void TearDown() override {
        HostUnmapAllDrives();
        std::filesystem::remove_all(root);
    }

    // A file below the drive, by its host-relative path ("WINDOWS/SYSTEM.INI").
    void Put(const std::string &relative, const std::string &bytes) {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << bytes;
    }
    std::string Get(const std::string &relative) {
        std::ifstream in(root / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path root;
};

#endif
