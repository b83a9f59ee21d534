"""Client-side routes (public/cases/routes.js): the page pushes a route and
reloads; the application comes back at that route with its bridge."""


def run(s):
    app = s.start("run", s.bundle, "--container", s.work + "/container")
    app.expect_checks(["extension-less paths are the application, missing files 404",
                       "a client-side route survives a reload"])
