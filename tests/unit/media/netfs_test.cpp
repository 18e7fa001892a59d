/*
 * Checks how a path is recognised as lying on a network filesystem. Two pure checks classify a
 * filesystem's magic number and a FUSE type name, and a lookup in mountinfo text finds the mount
 * that holds a path. The same text also decides which lane a file call uses, so both lookups have
 * to agree on mount borders. Only the last test asks the running system.
 */
#include "media/netfs.hpp"

#include "media/file_calls.hpp"

#include <linux/magic.h>

#include <gtest/gtest.h>

#include "support.hpp"

namespace qdrc::netfs {
namespace {

TEST(NetworkFilesystems, KnowsTheNetworkMagicNumbers) {
  for (unsigned long magic :
       std::initializer_list<unsigned long>{NFS_SUPER_MAGIC, SMB_SUPER_MAGIC, CIFS_SUPER_MAGIC,
                                            SMB2_SUPER_MAGIC, CEPH_SUPER_MAGIC, V9FS_MAGIC}) {
    EXPECT_TRUE(is_network_magic(magic)) << std::hex << magic;
  }
  // FUSE counts as not networked here because its number is shared by local and remote mounts;
  // telling those apart takes the type name, tested next.
  for (unsigned long magic : std::initializer_list<unsigned long>{
           EXT4_SUPER_MAGIC, TMPFS_MAGIC, BTRFS_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC,
           FUSE_SUPER_MAGIC, 0x58465342UL /* xfs */}) {
    EXPECT_FALSE(is_network_magic(magic)) << std::hex << magic;
  }
}

TEST(NetworkFilesystems, TellsRemoteFuseMountsFromLocalOnes) {
  EXPECT_TRUE(is_network_fuse_type("fuse.sshfs"));
  EXPECT_TRUE(is_network_fuse_type("fuse.rclone"));
  EXPECT_FALSE(is_network_fuse_type("fuseblk"));  // ntfs-3g, exfat
  EXPECT_FALSE(is_network_fuse_type("fuse.gvfsd-fuse"));
  EXPECT_FALSE(is_network_fuse_type("fuse"));
}

// The mount point is the fifth field and the type follows the lone "-". The tagged fields between
// vary in number, here none, one or two, so the type cannot be found by counting. One line is
// malformed and the last has no newline.
constexpr std::string_view kMountinfo =
    "21 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "30 21 0:40 / /mnt/nas rw,relatime shared:2 - fuse.sshfs me@nas:/ rw,user_id=0\n"
    "31 21 0:41 / /mnt/nas\\040box rw,relatime - nfs4 nas:/export rw\n"
    "32 30 0:42 / /mnt/nas/local rw - fuseblk /dev/sdb1 rw\n"
    "garbage line\n"
    "33 21 0:43 / /mnt/usb rw master:1 propagation:x - fuseblk /dev/sdc1 rw";

TEST(NetworkFilesystems, FindsTheMountOfAPath) {
  EXPECT_EQ(mount_fs_type(kMountinfo, "/home/me/film.mkv"), "ext4");
  EXPECT_EQ(mount_fs_type(kMountinfo, "/"), "ext4");
  EXPECT_EQ(mount_fs_type(kMountinfo, "/mnt/nas"), "fuse.sshfs");
  EXPECT_EQ(mount_fs_type(kMountinfo, "/mnt/nas/films/a.mkv"), "fuse.sshfs");
  EXPECT_EQ(mount_fs_type(kMountinfo, "/mnt/nas box/a.mkv"), "nfs4");  // \040 is a space
  EXPECT_EQ(mount_fs_type(kMountinfo, "/mnt/nasbox/a.mkv"), "ext4");   // not a prefix match
  // Three mounts hold this path: "/", "/mnt/nas" and "/mnt/nas/local". The deepest one decides.
  EXPECT_EQ(mount_fs_type(kMountinfo, "/mnt/nas/local/a.mkv"), "fuseblk");
  EXPECT_EQ(mount_fs_type(kMountinfo, "/mnt/usb/a.mkv"), "fuseblk");
  EXPECT_EQ(mount_fs_type("", "/x"), std::nullopt);
}

// File calls are kept apart per mount: the lane is the mount point that holds the path's text.
TEST(NetworkFilesystems, FileCallsOfAPathUseTheLaneOfItsMount) {
  struct Case {
    std::string_view path;
    std::string_view lane;
  };
  // Relative and empty paths match no mount point and fall back to the lane "/".
  for (const Case& c : {Case{"/home/me/film.mkv", "/"}, Case{"/mnt/nas/films/a.mkv", "/mnt/nas"},
                        Case{"/mnt/nas box/a.mkv", "/mnt/nas box"}, Case{"/mnt/nasbox/a.mkv", "/"},
                        Case{"/mnt/nas/local/a.mkv", "/mnt/nas/local"}, Case{"relative/a.mkv", "/"},
                        Case{"", "/"}}) {
    EXPECT_EQ(qdrc::detail::file_call_lane(kMountinfo, c.path), c.lane) << c.path;
  }
  // An empty table still gives a lane, unlike mount_fs_type, which returns no value.
  EXPECT_EQ(qdrc::detail::file_call_lane("", "/mnt/nas/a.mkv"), "/");
}

TEST(NetworkFilesystems, LocalFoldersAreNotNetworkOnes) {
  // The test relies on the machine's temporary folder and root both being on local filesystems.
  test::TempDir dir;
  EXPECT_FALSE(on_network_filesystem(dir.path().string()));
  // A missing entry is judged by its nearest existing folder.
  EXPECT_FALSE(on_network_filesystem((dir / "missing/deeper/film.mkv").string()));
  EXPECT_FALSE(on_network_filesystem("/"));
}

}  // namespace
}  // namespace qdrc::netfs
