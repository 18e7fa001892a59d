#!/usr/bin/python3
"""A read-only FUSE mirror of a folder that can be told to stop answering, as a network share
whose server went away does.

    stalling_share.py BACKING MOUNT CONTROL [--writable]

With --writable the mirror can be written (files made, written, renamed and removed), as a
share a film's output goes to.

While the file CONTROL/hold exists:
- a read by a process whose command line contains the text of CONTROL/hold (any read when the
  file is empty) is not answered;
- a metadata query (stat) of a name that begins with "stalled-" is not answered.
While the file CONTROL/hold-removals exists (writable mirrors only), the removal of a file and the
listing of a folder are not answered either.
Each request held that way appends one line to CONTROL/held ("read <pid>", "stat <name>",
"unlink <name>" or "readdir <path>"). Removing CONTROL/hold and CONTROL/hold-removals answers
every held request. Files are opened with direct I/O, so every
read reaches this server and a reader that is killed meanwhile waits, unkillable, for the
answer (the kernel cannot drop a request the server has already taken).
"""
import errno
import os
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

STALLED_PREFIX = "stalled-"


class StallingShare(Operations):
    def __init__(self, backing, control, writable=False):
        self.backing = backing
        self.control = control
        self.writable = writable

    def _real(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def _hold_text(self):
        try:
            with open(os.path.join(self.control, "hold"), "rb") as f:
                return f.read().decode("utf-8", "replace").strip()
        except FileNotFoundError:
            return None

    def _note(self, line):
        with open(os.path.join(self.control, "held"), "a") as f:
            f.write(line + "\n")

    def _wait_for_release(self):
        while os.path.exists(os.path.join(self.control, "hold")) or os.path.exists(
                os.path.join(self.control, "hold-removals")):
            time.sleep(0.02)

    def _hold_removal(self, line):
        if self.writable and os.path.exists(os.path.join(self.control, "hold-removals")):
            self._note(line)
            self._wait_for_release()

    def _writable(self):
        if not self.writable:
            raise FuseOSError(errno.EROFS)

    def getattr(self, path, fh=None):
        name = os.path.basename(path)
        if name.startswith(STALLED_PREFIX) and self._hold_text() is not None:
            self._note("stat " + name)
            self._wait_for_release()
        if name.startswith(STALLED_PREFIX) and not os.path.lexists(self._real(path)):
            return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=0)
        try:
            st = os.lstat(self._real(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        keys = ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid", "st_atime", "st_mtime",
                "st_ctime")
        return {k: getattr(st, k) for k in keys}

    def readdir(self, path, fh):
        self._hold_removal("readdir " + path)
        return [".", ".."] + os.listdir(self._real(path))

    def open(self, path, fi):
        if fi.flags & (os.O_WRONLY | os.O_RDWR):
            self._writable()
        fi.fh = os.open(self._real(path), fi.flags & (os.O_WRONLY | os.O_RDWR | os.O_TRUNC))
        fi.direct_io = True
        return 0

    def create(self, path, mode, fi):
        self._writable()
        fi.fh = os.open(self._real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
        fi.direct_io = True
        return 0

    def write(self, path, data, offset, fi):
        return os.pwrite(fi.fh, data, offset)

    def truncate(self, path, length, fh=None):
        self._writable()
        os.truncate(self._real(path), length)

    def unlink(self, path):
        self._writable()
        self._hold_removal("unlink " + os.path.basename(path))
        os.unlink(self._real(path))

    def rename(self, old, new):
        self._writable()
        os.rename(self._real(old), self._real(new))

    def mkdir(self, path, mode):
        self._writable()
        os.mkdir(self._real(path), mode)

    def rmdir(self, path):
        self._writable()
        os.rmdir(self._real(path))

    def chmod(self, path, mode):
        self._writable()
        os.chmod(self._real(path), mode)

    def utimens(self, path, times=None):
        self._writable()
        os.utime(self._real(path), times)

    def flush(self, path, fi):
        return 0

    def fsync(self, path, datasync, fi):
        return 0

    def read(self, path, size, offset, fi):
        hold = self._hold_text()
        if hold is not None:
            pid = self._caller_pid()
            if hold == "" or hold in self._cmdline(pid):
                self._note("read %d" % pid)
                self._wait_for_release()
        return os.pread(fi.fh, size, offset)

    def release(self, path, fi):
        os.close(fi.fh)
        return 0

    def statfs(self, path):
        st = os.statvfs(self.backing)
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {k: getattr(st, k) for k in keys}

    @staticmethod
    def _caller_pid():
        from fusepy import fuse_get_context
        return fuse_get_context()[2]

    @staticmethod
    def _cmdline(pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                return f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            return ""


def main():
    backing, mount, control = sys.argv[1:4]
    writable = "--writable" in sys.argv[4:]
    # No name is cached by the kernel: every lookup reaches the server, so a name the server
    # holds is held whenever a path through it is asked for; and a file still open is removed,
    # not hidden under another name.
    FUSE(StallingShare(backing, control, writable), mount, foreground=True, ro=not writable,
         raw_fi=True, fsname="stalling-share", entry_timeout=0, hard_remove=True)


if __name__ == "__main__":
    main()
