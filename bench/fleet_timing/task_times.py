# An Ansible callback for bench/fleet_scan_bench.sh: how long each task of a run took,
# as a whole (its start to the next task's) and on each host (the host's start to its
# result), written as JSON to the file that KOVRIN_TASK_TIMES names.
import json
import os
import time

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "task_times"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self.started = time.monotonic()
        self.tasks = []
        self.host_start = {}

    def _close_task(self):
        if self.tasks and self.tasks[-1]["seconds"] is None:
            self.tasks[-1]["seconds"] = time.monotonic() - self.tasks[-1]["start"]

    def v2_playbook_on_task_start(self, task, is_conditional):
        self._close_task()
        self.tasks.append({"name": task.get_name(), "start": time.monotonic(), "seconds": None, "hosts": {}})

    def v2_runner_on_start(self, host, task):
        self.host_start[host.get_name()] = time.monotonic()

    def _result(self, result, *args, **kwargs):
        name = result._host.get_name()
        if self.tasks and name in self.host_start:
            self.tasks[-1]["hosts"][name] = time.monotonic() - self.host_start.pop(name)

    v2_runner_on_ok = v2_runner_on_failed = v2_runner_on_skipped = v2_runner_on_unreachable = _result

    def v2_playbook_on_stats(self, stats):
        self._close_task()
        out = {"seconds": time.monotonic() - self.started,
               "tasks": [{"name": t["name"], "seconds": t["seconds"], "hosts": t["hosts"]} for t in self.tasks]}
        with open(os.environ["KOVRIN_TASK_TIMES"], "w", encoding="utf-8") as stream:
            json.dump(out, stream, indent=1)
