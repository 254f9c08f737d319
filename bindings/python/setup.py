"""The wheel is a platform wheel (py3-none-PLATFORM): the package carries a native library, though no Python
extension is compiled. NF_WHEEL_PLATFORM names the platform (linux_x86_64, win_amd64); by default the building
machine's."""

import os

from setuptools import Distribution, setup
from wheel.bdist_wheel import bdist_wheel


class NativeDistribution(Distribution):
    """A distribution with native code: its files go to the platform's library folder, the wheel's root."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    def finalize_options(self):
        platform = os.environ.get("NF_WHEEL_PLATFORM")
        if platform:
            self.plat_name = platform
        super().finalize_options()

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


setup(distclass=NativeDistribution, cmdclass={"bdist_wheel": PlatformWheel})
