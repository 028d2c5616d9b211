#!/usr/bin/env python3
"""The fleet report's generator on runs made by hand: every state a host can end in,
the order of the hosts, output that does not check, and names from other people's
web sites that try to break out of the HTML or the SVG.

    python3 -m unittest tests/ansible/fleet_report_test.py
"""

import base64
import contextlib
import html.parser
import io
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "ansible", "roles", "kovrin", "files"))
import fleet_report  # noqa: E402

HOSTILE = "</svg><script>alert(1)</script><img src=x onerror=alert(2)>"


def summary(command="scan", **counts):
    base = {"type": "summary", "command": command, "files": 0, "infected": 0, "repaired": 0, "new_variants": 0,
            "marker_remains": 0, "errors": 0, "bytes": 0, "seconds": 0.01}
    base.update(counts)
    return base


class Run:
    """A run folder as the role leaves it: each host's registered results, and the
    JSON Lines fetched from it."""

    def __init__(self, folder, command="scan", check_mode=False):
        self.folder = folder
        self.run = {"id": "20261216T000000Z-%s-abcd" % command, "dir": folder, "command": command,
                    "check_mode": check_mode, "version": "1.0.0", "started": "2026-12-16T00:00:00Z",
                    "undoes": "", "journals": None}
        self.hosts = []

    def host(self, name, lines=None, rc=1, contact=True, failure=None, fetched=True, printed=None):
        """A host that answered; lines: the objects its kovrin-cli wrote, the summary last."""
        entry = {"name": name, "contact": {"unreachable": False, "msg": "", "rc": 0, "version": ["kovrin-cli 1.0.0"]}
                 if contact else None, "installed": None, "failure": failure, "runs": [], "fetched": [], "watch": None}
        if lines is not None:
            output = "%s.jsonl" % self.run["id"]
            folder = "/home/%s/.local/state/kovrin-fleet" % name
            entry["runs"].append({
                "cmd": ["/bin/sh", "-c", "...", "kovrin-fleet", "~/.local/state/kovrin-fleet", output, "",
                        "/usr/bin/kovrin-cli", self.run["command"], "--json", "/srv/www"],
                "rc": rc, "stdout_lines": [folder, json.dumps(printed or lines[-1])], "stderr_lines": [], "journal": None})
            if fetched:
                path = os.path.join(self.folder, "hosts", name, output)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as stream:
                    stream.writelines(json.dumps(line) + "\n" for line in lines)
                entry["fetched"].append(path)
        self.hosts.append(entry)
        return entry

    def unreachable(self, name, msg):
        self.hosts.append({"name": name, "contact": {"unreachable": True, "msg": msg}})

    def report(self, limit=2000):
        with open(os.path.join(self.folder, "run.json"), "w", encoding="utf-8") as stream:
            json.dump({"run": self.run, "hosts": self.hosts}, stream)
        with contextlib.redirect_stdout(io.StringIO()):
            fleet_report.main(["--page-limit", str(limit), self.folder])
        with open(os.path.join(self.folder, "fleet-report.json"), encoding="utf-8") as stream:
            report = json.load(stream)
        with open(os.path.join(self.folder, "fleet-report.html"), encoding="utf-8") as stream:
            return report, stream.read()


class Markup(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attributes, self.text = [], [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.attributes.extend(name for name, _ in attrs)

    def handle_data(self, data):
        self.text.append(data)


def page(path, status="infected", **fields):
    item = {"type": "page", "path": path, "status": status, "marker_offset": 300}
    if status in ("infected", "repaired"):
        item.update(cut_offset=150, removed_bytes=120, rule="end_tag")
    item.update(fields)
    return item


class FleetReportTest(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory()
        self.run = Run(self.temporary.name)

    def tearDown(self):
        self.temporary.cleanup()

    def test_every_state_is_listed_with_its_reason_and_hosts_are_ordered_by_infected_pages(self):
        run = self.run
        run.host("few", [page({"text": "/srv/www/a.htm"}), summary(files=3, infected=1)])
        run.unreachable("gone", "ssh: connect to host 10.0.0.9 port 22: Connection refused")
        run.host("many", [page({"text": "/srv/www/%d.htm" % n}) for n in range(3)] + [summary(files=9, infected=3)])
        run.host("clean", [summary(files=4)], rc=0)
        run.host("broken", failure={"task": "Run kovrin-cli scan", "msg": "non-zero return code",
                                    "stderr": ["oops", "kovrin-fleet: /usr/bin/kovrin-cli could not run (exit code 127)"]})
        run.host("old", failure={"task": "Check that kovrin-cli is version 1.0.0", "msg": "is \"kovrin-cli 0.9.0\"",
                                 "stderr": []})
        run.host("dropped")
        run.hosts.append({"name": "later", "contact": None})
        report, text = run.report()
        states = [(h["name"], h["state"]) for h in report["hosts"]]
        self.assertEqual(states, [("many", "ok"), ("few", "ok"), ("clean", "ok"), ("gone", "unreachable"),
                                  ("broken", "failed"), ("old", "failed"), ("dropped", "lost"), ("later", "not_run")])
        reasons = {h["name"]: h["reason"] for h in report["hosts"]}
        self.assertIn("Connection refused", reasons["gone"])
        self.assertEqual(reasons["broken"], "Run kovrin-cli scan: /usr/bin/kovrin-cli could not run (exit code 127)")
        self.assertIn("0.9.0", reasons["old"])
        self.assertIn("dropped out", reasons["dropped"])
        self.assertIn("later batch", reasons["later"])
        self.assertEqual(report["totals"]["infected"], 4)
        self.assertEqual(report["totals"]["files"], 16)
        self.assertEqual((report["totals"]["hosts_ok"], report["totals"]["hosts_failed"],
                          report["totals"]["hosts_unreachable"], report["totals"]["hosts_lost"],
                          report["totals"]["hosts_not_run"]), (3, 2, 1, 1, 1))
        for name in reasons:
            self.assertIn(">%s<" % name, text)
        for reason in reasons.values():
            if reason:
                self.assertIn(fleet_report.esc(reason), text)

    def test_names_from_the_sites_and_the_inventory_are_escaped_in_html_and_svg(self):
        hostile_bytes = base64.b64encode(b"/srv/www/caf\xe9\x1b[31m" + HOSTILE.encode() + b".htm").decode()
        self.run.host(HOSTILE, [page({"text": "/srv/www/" + HOSTILE + ".htm"}), page({"bytes": hostile_bytes}),
                                summary(files=2, infected=2)])
        self.run.unreachable("<b>web</b>", HOSTILE)
        report, text = self.run.report()
        markup = Markup()
        markup.feed(text)
        self.assertNotIn("script", markup.tags)
        self.assertNotIn("img", markup.tags)
        self.assertNotIn("<b>web</b>", text)
        self.assertFalse([a for a in markup.attributes if a.startswith("on") or a == "src"])
        shown = "".join(markup.text)
        self.assertIn("/srv/www/" + HOSTILE + ".htm", shown)
        self.assertIn("/srv/www/caf\\xE9\\x1B[31m" + HOSTILE + ".htm", shown)
        self.assertIn(HOSTILE + ": 2 infected", shown)  # the bar's SVG title
        self.assertIn("<b>web</b>", shown)
        # The SVG bar is closed by the page's own </svg>, never by a name.
        self.assertEqual(text.count("<svg "), text.count("</svg>"))
        self.assertEqual(report["hosts"][0]["pages"][1]["path"], {"bytes": hostile_bytes})

    def test_output_that_does_not_check_fails_the_host(self):
        lines = [page({"text": "/srv/www/a.htm"}), summary(files=1, infected=1)]
        self.run.host("unfetched", lines, fetched=False)
        self.run.host("other-summary", lines, printed=summary(files=5, infected=1))
        self.run.host("cut-short", lines[:1], printed=lines[-1])
        report, _ = self.run.report()
        reasons = {h["name"]: (h["state"], h["reason"]) for h in report["hosts"]}
        self.assertEqual(reasons["unfetched"][0], "failed")
        self.assertIn("was not fetched", reasons["unfetched"][1])
        self.assertIn("another summary line", reasons["other-summary"][1])
        self.assertIn("does not end in a summary line", reasons["cut-short"][1])

    def test_a_repair_records_its_journals_and_the_html_lists_at_most_the_page_limit(self):
        run = Run(self.temporary.name, "repair")
        pages = [page({"text": "/srv/www/%d.htm" % n}, "repaired") for n in range(5)]
        run.host("web", pages + [summary("repair", files=5, infected=5, repaired=5,
                                         journal={"text": "kovrin-20261216-000000.journal"})])
        run.host("none", [summary("repair", files=2, journal=None)], rc=0)
        report, text = run.report(limit=3)
        web = report["hosts"][0]
        self.assertEqual(web["journals"], [{"path": {"text": "kovrin-20261216-000000.journal"},
                                            "folder": "/home/web/.local/state/kovrin-fleet"}])
        self.assertEqual(report["hosts"][1]["journals"], [])
        self.assertIn("/home/web/.local/state/kovrin-fleet/kovrin-20261216-000000.journal", text)
        self.assertEqual(len(web["pages"]), 5)
        self.assertEqual(text.count("/srv/www/"), 3)
        self.assertIn("and 2 more pages", text)

    def test_an_undo_without_journals_says_so(self):
        run = Run(self.temporary.name, "undo")
        run.run["undoes"] = "20261215T000000Z-repair-wxyz"
        run.host("quiet")
        report, text = run.report()
        self.assertEqual(report["hosts"][0]["state"], "ok")
        self.assertIn("nothing to undo: run 20261215T000000Z-repair-wxyz left no journal", text)

    def test_what_needs_attention_is_listed_first_and_fails_the_run_as_kovrin_fail_on_says(self):
        run = self.run
        run.host("infected", [page({"text": "/srv/www/a.htm"}), page({"text": "/srv/www/b.htm"}, "new_variant"),
                              summary(files=9, infected=2, new_variants=1, bytes=10901240)])
        run.host("unreadable", [page({"text": "/srv/www/locked.htm"}, "error",
                                     error={"code": 5, "message": "EACCES: Permission denied"}),
                                summary(files=3, errors=1)], rc=2)
        run.host("linked", [{"type": "skipped", "path": {"text": "/srv/www/shop/uploads"}, "reason": "link",
                             "target": {"text": "/data/" + HOSTILE}},
                            {"type": "skipped", "path": {"text": "/srv/www/.git"}, "reason": "period"},
                            summary(files=4)], rc=0)
        run.unreachable("gone", "ssh: connect to host 10.0.0.9 port 22: Connection refused")
        report, text = run.report()
        kinds = [(item["host"], item["kind"], item["count"]) for item in report["attention"]]
        self.assertEqual(kinds, [("gone", "unreachable", None), ("infected", "left_infected", 2),
                                 ("unreadable", "errors", 1), ("linked", "skipped", 2)])
        markup = Markup()
        markup.feed(text)
        shown = "".join(markup.text)
        # At the top, before the totals and the hosts.
        self.assertLess(shown.index("Needs attention"), shown.index("Hosts"))
        for words in ("2 pages infected (1 new variant: no rule cuts it)", "1 error", "2 folders not searched",
                      "10.9 MB", "folder skipped: /srv/www/shop/uploads \u2192 /data/" + HOSTILE,
                      "named with a period (--hidden walks it)"):
            self.assertIn(words, shown)
        self.assertNotIn("10901240", shown)
        self.assertNotIn("script", markup.tags)
        self.assertIn('<div class="total bad"><b>2</b><span>infected</span></div>', text)
        self.assertIn('<div class="total bad"><b>1</b><span>host unreachable</span></div>', text)
        self.assertEqual(report["hosts"][2]["skipped"][0]["reason"], "link")
        self.assertEqual(report["totals"]["skipped"], 2)

        verdicts = {}
        for fail_on in ("infected", "errors", "never"):
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                verdicts[fail_on] = fleet_report.main(["--fail-on", fail_on, self.temporary.name])
            if fail_on == "errors":
                self.assertIn("unreadable: 1 error", out.getvalue())
                self.assertNotIn("infected:", out.getvalue())
        self.assertEqual(verdicts, {"infected": 1, "errors": 1, "never": 0})

    def test_folders_reached_through_links_say_where_they_were_searched_or_why_not(self):
        self.run.host("followed", [
            {"type": "skipped", "path": {"text": "/srv/www/shop/files/"}, "reason": "searched_already",
             "searched_as": {"text": "/srv/www/uploads/"}},
            {"type": "skipped", "path": {"text": "/srv/www/uploads/evil/"}, "reason": "untrusted_link",
             "target": {"text": "/etc"}},
            summary("repair", files=4)], rc=0)
        report, text = self.run.report()
        self.assertEqual([(item["kind"], item["count"]) for item in report["attention"]], [("skipped", 1)])
        markup = Markup()
        markup.feed(text)
        shown = "".join(markup.text)
        for words in ("folder skipped: /srv/www/shop/files/ (searched as /srv/www/uploads/)",
                      "reached again through a link: searched once",
                      "folder skipped: /srv/www/uploads/evil/ \u2192 /etc",
                      "a link that another user could have placed"):
            self.assertIn(words, shown)

    def test_a_clean_run_says_nothing_needs_attention_and_passes_every_fail_switch(self):
        self.run.host("clean", [summary(files=4, bytes=999)], rc=0)
        self.run.host("linked", [{"type": "skipped", "path": {"text": "/srv/www/up"}, "reason": "link"},
                                 summary(files=1)], rc=0)
        report, text = self.run.report()
        self.assertIn("999 bytes", text)
        self.assertIn("1 folder not searched", text)
        for fail_on in ("infected", "errors", "never"):
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(fleet_report.main(["--fail-on", fail_on, self.temporary.name]), 0, fail_on)
        run = Run(self.temporary.name, "repair")
        run.host("fixed", [page({"text": "/srv/www/a.htm"}, "repaired"), summary("repair", files=2, infected=1,
                                                                                 repaired=1)])
        report, text = run.report()
        self.assertEqual(report["attention"], [])
        self.assertIn("Nothing needs attention", text)
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(fleet_report.main(["--fail-on", "infected", self.temporary.name]), 0)


if __name__ == "__main__":
    unittest.main()
