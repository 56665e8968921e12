// The checked opening on real files, folders, owners, modes, access lists and
// links, made as root in a tree of its own; and, as the user nobody, proof that
// what the rule refuses nobody may indeed change, and what it trusts nobody may not.
#include "tools/common/linux/trusted_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/linux_service/child_process.h"
#include "tests/linux_service/root_folder_test.h"

namespace qvignition::tools {
namespace {

using testing_linux::ChildProcess;

// Pairs two views of one tree: root arranges it through Shell and OpenTrusted judges it, then
// SucceedsAsNobody tries the change for real. Both helpers start in the tree's folder, so the
// commands can use short relative paths.
class TrustedOpenTest : public testing_linux::RootFolderTest {
  protected:
    // Runs `commands` in the tree's folder as root.
    void Shell(const std::string& commands) {
        // The braces make the commands one group behind the cd, so none of them runs elsewhere if
        // the cd fails. A failing ASSERT leaves only this helper: the test is marked as failed but
        // goes on with its next statement.
        ASSERT_EQ(system(("cd " + At() + " && { " + commands + "; }").c_str()), 0) << commands;
    }
    // Whether `commands` succeed in the tree's folder as the user nobody.
    bool SucceedsAsNobody(const std::string& commands) {
        // The user, the group and the supplementary groups are all given up; with root's groups
        // kept, the attempt could succeed through one of them and prove nothing about nobody.
        // Changing them takes root, which the fixture's skip ensures. Errors are discarded because
        // many attempts are meant to fail.
        ChildProcess nobody({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             "/bin/sh", "-c",
                             "cd " + At() + " && { " + commands + "; } 2>/dev/null"});
        return nobody.CloseInputAndWait() == 0;
    }
};

// Each case is checked from both sides: the outcome and words of OpenTrusted, and what the kernel
// then lets nobody do. A rule that was too strict or too lax would disagree with the attempt.
TEST_F(TrustedOpenTest, OwnersModesAndListsAreReadAsTheKernelEnforcesThem) {
    const struct {
        const char* name;
        const char* setup;  // in a tree with d/f root's, written by root alone
        TrustedOpenOutcome outcome;
        // Relative to the tree, where the empty string stands for the tree's own folder, as At
        // reads it.
        const char* fault;  // where the refusal points
        const char* why;
        // Only the start of the command; the full path of the fault is appended when it is
        // compared.
        const char* fix;
        const char* attempt;  // what nobody tries: it works exactly when the rule refuses
    } cases[] = {
        {"root's alone", "true", TrustedOpenOutcome::Held, "", "", "", ""},
        {"its group is root's and may write", "chmod g+w d/f d", TrustedOpenOutcome::Held, "", "",
         "", ""},
        {"owned by nobody", "chown nobody d/f", TrustedOpenOutcome::Refused, "d/f",
         "the user nobody (uid 65534) owns it", "chown root ", "chmod u+w d/f && echo x >> d/f"},
        {"its group nogroup may write", "chgrp nogroup d/f && chmod g+w d/f",
         TrustedOpenOutcome::Refused, "d/f", "its group nogroup (gid 65534) may write it",
         "chmod g-w ", "echo x >> d/f"},
        {"everyone may write", "chmod o+w d/f", TrustedOpenOutcome::Refused, "d/f",
         "every user may write it", "chmod o-w ", "echo x >> d/f"},
        {"its access list lets nobody write", "setfacl -m u:nobody:rw d/f",
         TrustedOpenOutcome::Refused, "d/f",
         "its access list lets the user nobody (uid 65534) write it", "setfacl -x u:65534 ",
         "echo x >> d/f"},
        {"nobody's entry is masked", "setfacl -m u:nobody:rw,m::r d/f", TrustedOpenOutcome::Held,
         "", "", "", ""},
        {"everyone may write its folder", "chmod o+w d", TrustedOpenOutcome::Refused, "d",
         "every user may write it", "chmod o-w ", "mv d/f d/g"},
        {"its folder's list lets nogroup write", "setfacl -m g:nogroup:rwx d",
         TrustedOpenOutcome::Refused, "d",
         "its access list lets the group nogroup (gid 65534) write it", "setfacl -x g:65534 ",
         "mv d/f d/g"},
        {"its folder's default list lets nobody write what root makes there",
         "setfacl -d -m u:nobody:rw d && echo x > d/made", TrustedOpenOutcome::Refused, "d",
         "its default access list lets the user nobody (uid 65534) write what is made in it",
         "setfacl -k ", "echo x >> d/made"},
        {"everyone may write the tree's folder", "chmod o+w .", TrustedOpenOutcome::Refused, "",
         "every user may write it", "chmod o-w ", "mv d e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same tree. e goes too, because an attempt may have renamed d
        // to it, and the mode and access list of the tree's folder are reset because a case may
        // have changed them and the folder itself is not made anew.
        Shell("rm -rf d e && mkdir d && echo root > d/f && chmod 0755 . && setfacl -b . && " +
              std::string(c.setup));
        TrustedObject object;
        TrustRefusal refusal;
        const auto outcome =
            OpenTrusted(At("d/f"), TrustedKind::File, O_RDONLY, "the test file", object, refusal);
        EXPECT_EQ(outcome, c.outcome) << refusal.Text();
        if (c.outcome == TrustedOpenOutcome::Held) {
            EXPECT_EQ(object.path, At("d/f"));
            // Joined by ||, the line succeeds if any one of the three works, so the expected
            // failure means that all of them failed: writing the file, renaming it within d, and
            // renaming d within the tree. They try the file and the two folders above it.
            EXPECT_FALSE(SucceedsAsNobody("echo x >> d/f || mv d/f d/g || mv d e"));
            continue;
        }
        const std::string fault = At(c.fault);
        EXPECT_EQ(refusal.path, fault);
        // The refusal names the file itself or the folder at fault. With the fault d it reads
        // "<tree>/d, on the way to the test file <tree>/d/f".
        EXPECT_EQ(refusal.object, fault == At("d/f")
                                      ? "the test file " + At("d/f")
                                      : fault + ", on the way to the test file " + At("d/f"));
        EXPECT_EQ(refusal.why, c.why);
        EXPECT_EQ(refusal.fix, c.fix + fault);
        // Comes last because it changes the tree, for example by moving d away; the next case
        // builds it again.
        EXPECT_TRUE(SucceedsAsNobody(c.attempt)) << c.attempt;
    }
}

TEST_F(TrustedOpenTest, ALinkIsFollowedOnlyWhereItAndItsTargetPass) {
    // e/f root's alone, open/ writable by everyone.
    const struct {
        const char* name;
        const char* setup;
        // What OpenTrusted is asked for, as opposed to where it ends up or stops.
        const char* path;
        TrustedOpenOutcome outcome;
        const char* where;  // Held: where it led; otherwise the fault
        const char* why;
    } cases[] = {
        {"a relative link to a trusted file", "ln -s ../e/f d/l", "d/l", TrustedOpenOutcome::Held,
         "e/f", ""},
        {"an absolute link to a trusted file", "ln -s \"$PWD/e/f\" d/l", "d/l",
         TrustedOpenOutcome::Held, "e/f", ""},
        {"a link to a trusted folder on the way", "ln -s e d/toe", "d/toe/f",
         TrustedOpenOutcome::Held, "d/e/f", ""},
        {"a link to a file in a folder anyone may change", "ln -s ../open/f d/l", "d/l",
         TrustedOpenOutcome::Refused, "open", "every user may write it"},
        {"a link to a file nobody owns", "echo n > e/n && chown nobody e/n && ln -s ../e/n d/l",
         "d/l", TrustedOpenOutcome::Refused, "e/n", "the user nobody (uid 65534) owns it"},
        {"a link lying in a folder anyone may change", "ln -s ../e/f open/l", "open/l",
         TrustedOpenOutcome::Refused, "open", "every user may write it"},
        {"a link that leads nowhere", "ln -s ../e/none d/l", "d/l", TrustedOpenOutcome::Missing,
         "e/none", "it is not there"},
        {"links in a loop", "ln -s l2 d/l1 && ln -s l1 d/l2", "d/l1",
         TrustedOpenOutcome::Unreadable, "d/l1", "it leads through more than 40 symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // There are two folders named e, one in the tree and one in d, each with its own f. A
        // relative link is resolved from the folder it lies in, so d/toe -> e must lead to d/e/f;
        // resolved from the tree's folder it would give e/f.
        Shell(
            "rm -rf d e open && mkdir d e open && mkdir d/e && echo e > e/f && echo d > d/e/f && "
            "echo open > open/f && chmod 0777 open && " +
            std::string(c.setup));
        TrustedObject object;
        TrustRefusal refusal;
        const auto outcome =
            OpenTrusted(At(c.path), TrustedKind::File, O_RDONLY, "the program", object, refusal);
        // Two cases are neither held nor refused: a target that isn't there is Missing, and a loop
        // ends as Unreadable after 40 links, the number at which Linux itself gives up.
        EXPECT_EQ(outcome, c.outcome) << refusal.Text();
        if (c.outcome == TrustedOpenOutcome::Held) {
            // The path held is the one behind the links, not the one asked for.
            EXPECT_EQ(object.path, At(c.where));
        } else {
            // Filled in for Missing and Unreadable as well. A missing target is named by its own
            // path, e/none, while a loop is named by the link first asked for.
            EXPECT_EQ(refusal.path, At(c.where));
            EXPECT_EQ(refusal.why, c.why);
        }
    }
    // Where anyone may change the folder a link lies in, anyone may point it elsewhere.
    EXPECT_TRUE(SucceedsAsNobody("ln -sfn /etc/hostname open/l"));
}

TEST_F(TrustedOpenTest, ThisSystemsShellIsReachedThroughItsMergedUsrLinks) {
    char resolved[PATH_MAX];
    // The C library resolves the links on its own, which gives the expected path without assuming
    // how this system lays out /bin.
    ASSERT_NE(realpath("/bin/sh", resolved), nullptr);
    TrustedObject object;
    TrustRefusal refusal;
    // O_PATH yields a descriptor that marks the file without opening it for reading.
    ASSERT_EQ(OpenTrusted("/bin/sh", TrustedKind::File, O_PATH, "the shell", object, refusal),
              TrustedOpenOutcome::Held)
        << refusal.Text();
    EXPECT_EQ(object.path, resolved);
    struct stat direct {};
    ASSERT_EQ(stat("/bin/sh", &direct), 0);
    // An inode number is unique only within its device, so it takes both fields to tell that this
    // is the same file that stat reaches through the links.
    EXPECT_EQ(object.status.st_ino, direct.st_ino);
    EXPECT_EQ(object.status.st_dev, direct.st_dev);
}

TEST_F(TrustedOpenTest, WhatIsHeldIsWhatWasCheckedAndReadsAsSuch) {
    Shell("mkdir d && printf 'the checked text' > d/f");
    TrustedObject object;
    TrustRefusal refusal;
    ASSERT_EQ(OpenTrusted(At("d/f"), TrustedKind::File, O_RDONLY, "the file", object, refusal),
              TrustedOpenOutcome::Held)
        << refusal.Text();
    // Replaced after the check: the descriptor still holds the one checked.
    Shell("printf 'another text' > d/g && mv d/g d/f");
    // Zeroed, and read one byte short of its size, so that the text stays terminated for the
    // string comparison.
    char text[64] = {};
    // The mv put another file under the name, but the old one lives on as long as a descriptor
    // holds it open.
    ASSERT_GT(read(object.fd.Get(), text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "the checked text");
}

TEST_F(TrustedOpenTest, ObjectsOfTheWrongKindOrNameAreRefused) {
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so this
    // test would hang if the pipe were opened that way before its kind was known.
    Shell("mkdir d && echo x > d/f && mkfifo d/pipe");
    const struct {
        const char* name;
        std::string path;
        TrustedKind kind;
        TrustedOpenOutcome outcome;
        // A full path here, because the last case is refused with its relative path just as it was
        // given.
        std::string fault;
        const char* why;
    } cases[] = {
        {"a folder for a file", At("d"), TrustedKind::File, TrustedOpenOutcome::Refused, At("d"),
         "it is a folder, not a file"},
        {"a file for a folder", At("d/f"), TrustedKind::Folder, TrustedOpenOutcome::Refused,
         At("d/f"), "it is not a folder"},
        {"a pipe for a file", At("d/pipe"), TrustedKind::File, TrustedOpenOutcome::Refused,
         At("d/pipe"), "it is not a regular file"},
        {"a file on the way", At("d/f/g"), TrustedKind::File, TrustedOpenOutcome::Refused,
         At("d/f"), "it is not a folder"},
        {"a missing folder on the way", At("none/f"), TrustedKind::File,
         TrustedOpenOutcome::Missing, At("none"), "it is not there"},
        {"a relative path", "d/f", TrustedKind::File, TrustedOpenOutcome::Refused, "d/f",
         "it is not an absolute path (one that begins with /)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrustedObject object;
        TrustRefusal refusal;
        EXPECT_EQ(OpenTrusted(c.path, c.kind, O_RDONLY, "it", object, refusal), c.outcome);
        EXPECT_EQ(refusal.path, c.fault);
        EXPECT_EQ(refusal.why, c.why);
        // Unlike a wrong owner or mode, none of these faults comes with a command to run.
        EXPECT_EQ(refusal.fix, "");
    }
    // A folder is held as a folder, with .. on the way.
    TrustedObject folder;
    TrustRefusal refusal;
    ASSERT_EQ(OpenTrusted(At("d/../d"), TrustedKind::Folder, O_RDONLY, "it", folder, refusal),
              TrustedOpenOutcome::Held)
        << refusal.Text();
    // The way led into d, back out through .. and into d again; the path held no longer shows the
    // detour.
    EXPECT_EQ(folder.path, At("d"));
}

}  // namespace
}  // namespace qvignition::tools
