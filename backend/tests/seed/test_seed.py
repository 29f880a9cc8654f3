"""The demo data and the demo automation: the seed lists every state of the automation list on a
migrated database, every manifest passes the schema's rules and the demo's uses every input type,
and the demo automation itself reports progress, writes its report, fails on request and leaves
nothing half-written when it is killed."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
BACKEND = HERE.parent.parent
SEED = BACKEND / "seed"
CLUSTER = BACKEND / "scripts" / "cluster.sh"
DEMO = SEED / "automations" / "demo-bericht"
INPUT_TYPES = {"boolean", "text", "secret", "date", "number", "select", "file", "files", "folder"}
DEMO_USER = "0d3e0000-0000-4000-8000-0000000000a1"
BLOCKED_USER = "0d3e0000-0000-4000-8000-0000000000a2"


def cluster(*args, **kwargs):
    result = subprocess.run(["bash", str(CLUSTER), *args], text=True, capture_output=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"cluster.sh {args[0]} failed ({result.returncode}): {result.stderr}")
    return result


def publish_list():
    rows = []
    for line in (SEED / "packages.txt").read_text().splitlines():
        if line.strip() and not line.lstrip().startswith("#"):
            rows.append(line.split())
    return rows


class SeedOnDatabase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="larkspire-seed-test.")
        cluster("init", cls.dir)
        cluster("start", cls.dir)
        cluster("migrate", cls.dir)
        cls.psql_file(SEED / "demo.sql")
        cls.psql_file(SEED / "demo.sql")  # the seed may be applied again

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["bash", str(CLUSTER), "stop", cls.dir], check=False)
        subprocess.run(["rm", "-rf", cls.dir], check=False)

    @classmethod
    def psql_file(cls, path):
        cluster("psql", cls.dir, "--quiet", "--set", "ON_ERROR_STOP=1", "--file", str(path))

    def query(self, sql, user=None):
        script = "begin;\n"
        if user:
            claims = json.dumps({"sub": user, "role": "authenticated"})
            script += f"set local role authenticated;\nselect set_config('request.jwt.claims', '{claims}', true) is null as ready \\gset\n"
        script += f"{sql};\nrollback;\n"
        result = cluster("psql", self.dir, "--quiet", "--tuples-only", "--no-align", "--set", "ON_ERROR_STOP=1", input=script)
        return [line.split("|") for line in result.stdout.splitlines() if line]

    def test_the_demo_user_sees_one_entry_per_state(self):
        rows = self.query("select slug, usable, status, expires_at is not null, expires_at > server_now from public.my_entitlements()", DEMO_USER)
        self.assertEqual(
            {row[0]: row[1:] for row in rows},
            {
                "vorbereitung": ["t", "active", "f", ""],
                "demo-bericht": ["t", "active", "f", ""],
                "nur-macos": ["t", "active", "f", ""],
                "abgelaufen": ["f", "active", "t", "f"],
                "pausiert": ["f", "paused", "f", ""],
                "quartalsabschluss": ["t", "active", "t", "t"],
                "neue-app": ["t", "active", "f", ""],
            },
        )

    def test_the_blocked_user_sees_the_same_list_with_nothing_usable(self):
        rows = self.query("select count(*), bool_or(usable) from public.my_entitlements()", BLOCKED_USER)
        self.assertEqual(rows, [["7", "f"]])

    def test_the_demo_passwords_are_stored_as_bcrypt_hashes(self):
        rows = self.query(
            "select email, encrypted_password like '$2%' and encrypted_password = extensions.crypt('Larkspire-Demo-1', encrypted_password) "
            "from auth.users order by email"
        )
        self.assertEqual(rows, [["demo@larkspire.test", "t"], ["gesperrt@larkspire.test", "t"]])

    def test_every_published_manifest_passes_the_schema_and_the_list_shows_it(self):
        inserts = []
        for slug, version, folder, manifest in publish_list():
            self.assertTrue((SEED / "automations" / folder / "main.py").is_file(), folder)
            text = (SEED / "manifests" / manifest).read_text().replace("'", "''")
            inserts.append(
                "insert into public.automation_versions (automation_id, version, manifest, package_path, sha256, signature) "
                f"select id, '{version}', '{text}'::jsonb, slug || '/{version}.zip', repeat('0', 64), 'x' from public.automations where slug = '{slug}'"
            )
        rows = self.query(
            ";\n".join(inserts) + ";\n"
            f"set local role authenticated;\nselect set_config('request.jwt.claims', '{json.dumps({'sub': DEMO_USER})}', true) is null as ready \\gset\n"
            "select slug, coalesce(version, '-'), manifest -> 'platforms', manifest ->> 'min_app_version' from public.my_entitlements()"
        )
        listed = {row[0]: row[1:] for row in rows}
        self.assertEqual(listed["vorbereitung"], ["-", "", ""])
        self.assertEqual(listed["nur-macos"][1], '["macos"]')
        self.assertEqual(listed["neue-app"][2], "9.0.0")
        self.assertEqual(listed["demo-bericht"][1:], ['["windows", "linux"]', "0.1.0"])


class DemoPackage(unittest.TestCase):
    def test_the_manifest_declares_every_input_type(self):
        manifest = json.loads((SEED / "manifests" / "demo-bericht.json").read_text())
        self.assertEqual(manifest["entry"], "main.py")
        self.assertEqual({spec["type"] for spec in manifest["inputs"]}, INPUT_TYPES)
        keys = [spec["key"] for spec in manifest["inputs"]]
        self.assertEqual(len(keys), len(set(keys)))

    def test_the_package_has_no_dependencies_and_a_matching_lock(self):
        project = tomllib.loads((DEMO / "pyproject.toml").read_text())["project"]
        lock = tomllib.loads((DEMO / "uv.lock").read_text())
        self.assertEqual(project["dependencies"], [])
        self.assertEqual(lock["requires-python"], project["requires-python"])
        self.assertEqual([(p["name"], p["version"]) for p in lock["package"]], [(project["name"], project["version"])])


class DemoAutomation(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="larkspire-demo-run."))
        self.output = self.folder / "Larkspire" / "demo-bericht"
        source = self.folder / "quelle"
        source.mkdir()
        (source / "eins.txt").write_text("1")
        (source / "zwei.txt").write_text("22")
        self.vorlage = self.folder / "vorlage.md"
        self.vorlage.write_text("# Kopf\nZeile\n")
        self.inputs = {
            "titel": "Prüfbericht",
            "notizen": "Erste Zeile\nZweite Zeile",
            "zugang": "streng-geheim-123",
            "stichtag": "2026-12-31",
            "dauer": 0.5,
            "format": "txt",
            "ausfuehrlich": True,
            "vorlage": str(self.vorlage),
            "anhaenge": [str(self.vorlage)],
            "quelle": str(source),
        }

    def tearDown(self):
        subprocess.run(["rm", "-rf", str(self.folder)], check=False)

    def start(self, **changes):
        run_file = self.folder / "run.json"
        run = {"config": {"abteilung": "Buchhaltung"}, "inputs": {**self.inputs, **changes},
               "output_dir": str(self.output), "run_id": "3f2a9c1e-0000-4000-8000-000000000001", "trigger": "manual"}
        run_file.write_text(json.dumps(run, ensure_ascii=False, sort_keys=True, separators=(",", ":")))
        environment = {**os.environ, "KAVRI_RUN_FILE": str(run_file), "PYTHONUTF8": "1", "PYTHONDONTWRITEBYTECODE": "1"}
        return subprocess.Popen([sys.executable, "main.py"], cwd=DEMO, env=environment, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, encoding="utf-8")

    def events(self, output):
        return [json.loads(line[len("::kavri::"):]) for line in output.splitlines() if line.startswith("::kavri::")]

    def test_a_run_reports_progress_writes_its_report_and_succeeds(self):
        process = self.start()
        output, errors = process.communicate(timeout=30)
        self.assertEqual(errors, "")
        events = self.events(output)
        kinds = [event["event"] for event in events]
        self.assertIn("progress", kinds)
        self.assertEqual(kinds[-3:], ["result_file", "summary", "done"])
        self.assertEqual(events[-1], {"event": "done", "status": "success"})
        fractions = [event["fraction"] for event in events if event["event"] == "progress"]
        self.assertEqual(fractions, sorted(fractions))
        self.assertEqual(fractions[-1], 1.0)
        report = Path(events[-3]["path"])
        self.assertEqual(report.parent, self.output)
        text = report.read_text(encoding="utf-8")
        for expected in ("Prüfbericht", "Abteilung: Buchhaltung", "Stichtag: 2026-12-31", "Zweite Zeile", "# Kopf", "eins.txt (1 Bytes)", "Dateien: 3"):
            self.assertIn(expected, text)
        self.assertNotIn("streng-geheim-123", text + output)
        self.assertEqual(sorted(p.name for p in self.output.iterdir()), [report.name])

    def test_the_csv_format_lists_the_files_as_a_table(self):
        output, _ = self.start(format="csv", anhaenge=[]).communicate(timeout=30)
        report = Path(self.events(output)[-3]["path"])
        self.assertEqual(report.suffix, ".csv")
        lines = report.read_text(encoding="utf-8").splitlines()
        self.assertEqual(lines[0], "name,bytes,path")
        self.assertEqual(len(lines), 3)

    def test_a_run_asked_to_fail_ends_failed_without_a_report(self):
        output, _ = self.start(fehlschlagen=True, dauer=0).communicate(timeout=30)
        done = self.events(output)[-1]
        self.assertEqual(done["status"], "failed")
        self.assertTrue(done["message"])
        self.assertFalse(self.output.exists() and any(self.output.iterdir()))

    def test_a_killed_run_leaves_no_report_behind(self):
        process = self.start(dauer=60)
        first = process.stdout.readline()
        while not first.startswith("::kavri::"):
            first = process.stdout.readline()
        self.assertEqual(json.loads(first[len("::kavri::"):])["event"], "progress")
        time.sleep(0.3)
        process.send_signal(signal.SIGKILL)
        process.communicate(timeout=10)
        self.assertFalse(self.output.exists() and any(self.output.iterdir()))

    def test_inputs_left_empty_still_give_a_report(self):
        run_file = self.folder / "run.json"
        run_file.write_text(json.dumps({"config": None, "inputs": {"dauer": 0}, "output_dir": str(self.output), "run_id": "r", "trigger": "manual"}))
        environment = {**os.environ, "KAVRI_RUN_FILE": str(run_file)}
        result = subprocess.run([sys.executable, "main.py"], cwd=DEMO, env=environment, capture_output=True, text=True, timeout=30)
        self.assertEqual(self.events(result.stdout)[-1], {"event": "done", "status": "success"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
