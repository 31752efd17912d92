"""The benchmark's arithmetic on known cases: nothing here is timed."""
import math
import os
import unittest

from measures import (fit_exponent, gap_limit, import_end, longest_gap, median, series_of,
                      stage_times)


def line(stage, percent):
    return f'{{"stage":"{stage}","percent":{percent},"done":0,"total":0}}\n'


class FitExponentTest(unittest.TestCase):
    def test_power_laws_give_their_exponent(self):
        sizes = [1000, 3000, 10000, 30000]
        for exponent in (0.5, 1.0, 1.1, 2.0):
            with self.subTest(exponent=exponent):
                points = [(n, 0.002 * n ** exponent) for n in sizes]
                self.assertAlmostEqual(fit_exponent(points), exponent, places=9)

    def test_a_constant_start_makes_growth_look_slower_than_linear(self):
        # 5 s of start-up before 1 ms per placement: the fit is well under 1 until it dominates.
        points = [(n, 5 + 0.001 * n) for n in (1000, 3000, 10000, 30000)]
        self.assertLess(fit_exponent(points), 0.9)

    def test_a_quadratic_tail_shows_above_linear(self):
        points = [(n, 0.001 * n + 1e-7 * n * n) for n in (1000, 3000, 10000, 30000)]
        self.assertGreater(fit_exponent(points), 1.1)

    def test_the_fit_is_least_squares_over_noisy_points(self):
        # log-log points (0,0), (1,1), (2,3): the slope of their least-squares line is 1.5.
        points = [(1, 1), (math.e, math.e), (math.e ** 2, math.e ** 3)]
        self.assertAlmostEqual(fit_exponent(points), 1.5, places=9)

    def test_one_size_has_no_exponent(self):
        self.assertIsNone(fit_exponent([(1000, 2.0), (1000, 2.2)]))


class ProgressGapTest(unittest.TestCase):
    def test_the_longest_silence_between_lines(self):
        lines = [(0.01, line("reading", 2)), (4.0, line("building", 30)),
                 (4.2, line("building", 31)), (9.7, line("building", 95)),
                 (10.0, line("done", 100))]
        gap, where = longest_gap(lines, 10.1)
        self.assertAlmostEqual(gap, 5.5)
        self.assertEqual(where, "building 31 → building 95")

    def test_the_start_and_the_exit_count_as_lines(self):
        cases = [
            ([(3.0, line("reading", 2)), (3.5, line("done", 100))], 4.0, 3.0, "start → reading 2"),
            ([(0.1, line("reading", 2)), (0.5, line("done", 100))], 7.5, 7.0, "done 100 → exit"),
            ([], 2.0, 2.0, "start → exit"),
        ]
        for lines, end, gap, where in cases:
            with self.subTest(where=where):
                found, found_where = longest_gap(lines, end)
                self.assertAlmostEqual(found, gap)
                self.assertEqual(found_where, where)

    def test_body_and_component_lines_are_named_by_their_kind(self):
        lines = [(0.1, line("reading", 2)), (0.2, '{"component":{"index":0,"node":{}}}\n'),
                 (3.0, '{"body":{"index":0,"files":[]}}\n'), (3.1, line("done", 100))]
        gap, where = longest_gap(lines, 3.2)
        self.assertAlmostEqual(gap, 2.8)
        self.assertEqual(where, "component → body")

    def test_the_limit_is_the_larger_of_a_floor_and_a_share_of_the_run(self):
        for run, limit in ((1.0, 1.5), (18.75, 1.5), (20.0, 1.6), (100.0, 8.0)):
            with self.subTest(run=run):
                self.assertAlmostEqual(gap_limit(run), limit)

    def test_the_import_ends_at_the_first_building_line(self):
        lines = [(0.01, line("reading", 2)), (6.5, line("building", 30)),
                 (7.0, line("building", 31))]
        self.assertEqual(import_end(lines), 6.5)
        self.assertIsNone(import_end(lines[:1]))


class ParsingTest(unittest.TestCase):
    def test_stage_lines_among_other_standard_error(self):
        err = ("timing: import 3.250 s\nconverted: 3 components, 2 bodies, 10 triangles\n"
               "timing: glb+hash 0.010 s\nwarning: timing: not a stage\n")
        self.assertEqual(stage_times(err), {"import": 3.25, "glb+hash": 0.01})

    def test_series_and_size_from_the_file_name(self):
        cases = [("build/bench-inputs/one-part-30000.step", ("one-part", 30000)),
                 ("distinct-100.stp", ("distinct", 100)),
                 ("/m/samtec-fmc-large.step", ("samtec-fmc-large.step", None))]
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertEqual(series_of(path), expected)

    def test_median_of_rounds(self):
        self.assertEqual(median([3.0, 1.0, 2.0]), 2.0)
        self.assertEqual(median(x for x in [4.0, 1.0, 3.0, 2.0]), 2.5)


if __name__ == "__main__":
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    unittest.main()
