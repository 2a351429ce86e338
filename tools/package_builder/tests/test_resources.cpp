// Resources from a folder: the archive and its manifest as independent readers see them
// (python3's tarfile and hashlib, GNU tar), and the device's own check of a package with
// every stage.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "package.hpp"
#include "resources.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace package_builder;

namespace {

class Resources : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("resources_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir / "res/fonts/big");
        fs::create_directories(dir / "res/empty");
        write_file(dir / "res/top.bin", bytes(1000, 1));
        write_file(dir / "res/fonts/a.fnt", bytes(512, 2));
        write_file(dir / "res/fonts/big/b.fnt", bytes(70001, 3));
        write_file(dir / "res/zero.txt", {});
    }

    fs::path dir;
};

} // namespace

TEST_F(Resources, ArchiveAndManifestAsPythonReadsThem) {
    write_file(dir / "out.tar", resources_archive(dir / "res", "2.5"));
    // Every member with its type and size (each folder before what it holds, contents equal to
    // the files), and the manifest's lines, whose hashes and sizes hashlib checks.
    const std::string script =
        "import tarfile,hashlib,sys,os\n"
        "t=tarfile.open(sys.argv[1]); seen={''}\n"
        "for m in t.getmembers():\n"
        "  assert m.name=='Manifest' or os.path.dirname(m.name) in seen, m.name\n"
        "  seen.add(m.name); print(m.name, 'D' if m.isdir() else 'F', m.size)\n"
        "  if m.isfile() and m.name!='Manifest':\n"
        "    assert t.extractfile(m).read()==open(os.path.join(sys.argv[2],m.name),'rb').read()\n"
        "for line in t.extractfile('Manifest').read().decode().splitlines():\n"
        "  if line.startswith('F:'):\n"
        "    h,size,name=line[2:].split(':',2)\n"
        "    data=open(os.path.join(sys.argv[2],name),'rb').read()\n"
        "    assert h==hashlib.md5(data).hexdigest() and int(size)==len(data), line\n"
        "    line='F:'+name\n"
        "  print(line)\n";
    write_text(dir / "read.py", script);
    std::string output;
    ASSERT_EQ(
        run("python3 " + (dir / "read.py").string() + " " + (dir / "out.tar").string() + " " + (dir / "res").string(),
            &output),
        0)
        << output;
    const std::string manifest = resources_manifest(dir / "res", "2.5");
    EXPECT_EQ(output, "Manifest F " + std::to_string(manifest.size()) +
                          "\n"
                          "empty D 0\nfonts D 0\nfonts/a.fnt F 512\nfonts/big D 0\nfonts/big/b.fnt F 70001\n"
                          "top.bin F 1000\nzero.txt F 0\n"
                          "V:2.5\nD:empty\nD:fonts\nF:fonts/a.fnt\nD:fonts/big\nF:fonts/big/b.fnt\nF:top.bin\n"
                          "F:zero.txt\n");
}

TEST_F(Resources, GnuTarReadsTheUstarFormatAndLongNames) {
    // 120 bytes of folders and a 60-byte name: the name field alone cannot hold it.
    const std::string deep = std::string(58, 'd') + "/" + std::string(60, 'e');
    fs::create_directories(dir / "res" / deep);
    write_file(dir / "res" / deep / (std::string(60, 'f') + ".bin"), bytes(33, 4));
    write_file(dir / "out.tar", resources_archive(dir / "res", "1"));
    std::string output;
    ASSERT_EQ(run("tar --list --verbose --file " + (dir / "out.tar").string() + " --format=ustar", &output), 0)
        << output;
    EXPECT_NE(output.find(deep + "/" + std::string(60, 'f') + ".bin"), std::string::npos) << output;
    ASSERT_EQ(run("python3 -c \"import tarfile,sys; t=tarfile.open(sys.argv[1]); "
                  "print(all(m.name.encode() and t.fileobj for m in t.getmembers()), "
                  "set(m.type for m in t.getmembers()) <= {b'0', b'5'})\" " +
                      (dir / "out.tar").string(),
                  &output),
              0)
        << output;
    EXPECT_EQ(output, "True True\n");
    ASSERT_EQ(run("cd " + (dir / "x").string() + " 2>/dev/null || mkdir " + (dir / "x").string() + " && tar -xf " +
                      (dir / "out.tar").string() + " -C " + (dir / "x").string() + " && diff -r " +
                      (dir / "res").string() + " " + (dir / "x").string() + " | grep -v '^Only in .*x: Manifest'",
                  &output),
              1)
        << output;

    // A name that no split of prefix and name can hold is refused with its name.
    fs::create_directories(dir / "res2");
    write_file(dir / "res2" / std::string(120, 'g'), bytes(1, 1));
    try {
        resources_archive(dir / "res2", "1");
        ADD_FAILURE() << "a 120-byte name without a folder was taken";
    } catch(const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("name too long for tar: " + std::string(120, 'g')), std::string::npos);
    }
}

TEST_F(Resources, CheckRunsEveryStageOnTheDevice) {
    const std::string in = (dir / "in").string();
    fs::create_directories(dir / "in");
    write_file(dir / "in/stage.bin", bytes(100, 5));
    write_file(dir / "in/fw.bin", bytes(20000, 6));
    write_file(dir / "in/radio.bin", bytes(5000, 7));
    write_file(dir / "in/app.bin", bytes(7000, 8));
    std::string output;
    ASSERT_EQ(run(std::string(PACKAGE_BUILDER_EXE) + " --out " + (dir / "card").string() + " --stage " + in +
                      "/stage.bin --element 0x08000000:" + in + "/fw.bin --sil-radio-fw " + in +
                      "/radio.bin --sil-fw " + in + "/app.bin --resources " + (dir / "res").string(),
                  &output),
              0)
        << output;
    EXPECT_EQ(run(std::string(PACKAGE_BUILDER_EXE) + " --check " + (dir / "card").string(), &output), 0) << output;
    EXPECT_NE(output.find("package OK\n"), std::string::npos) << output;
    // Both images went through the bootloader (its install report is a warning line).
    size_t installs = 0;
    for(size_t at = 0; (at = output.find("[W][SlUpdater] Install success", at)) != std::string::npos; ++at) ++installs;
    EXPECT_EQ(installs, 2u) << output;

    // An archive that is not one is refused by the check, before anything is unpacked.
    write_file(dir / "card/update/pkg/resources.tar", bytes(2048, 9));
    EXPECT_EQ(run(std::string(PACKAGE_BUILDER_EXE) + " --check " + (dir / "card").string(), &output), 1) << output;
    EXPECT_NE(output.find("the device refuses the package: SD I/O error #[11-0]"), std::string::npos) << output;
}
