// Made by vault_vectors.py (hashlib BLAKE2b, PyNaCl secret box); do not edit.
#pragma once

struct VaultVectorRow {
    const char *name;
    const char *serial;       // /proc/sys/kernel/vant_serial, nullptr: absent
    const char *netifNum;     // /proc/sys/kernel/vant_internal_netif_num
    const char *macs;         // /proc/sys/kernel/vant_mac_addresses
    const char *cpuinfo;      // /proc/cpuinfo
    bool ok;                  // the keys can be derived
    const char *serial16;     // serial hash, 16 bytes (hex)
    const char *nonce;        // serial hash, 24 bytes
    const char *mac16;        // MAC hash
    const char *cpuSelected;  // the cpuinfo bytes of the processor hash (text)
    const char *legacyKey;    // the legacy key, 32 bytes
    const char *legacyVault;  // PAYLOAD sealed with the legacy key, 512 bytes
};

inline constexpr const char *kVaultPayloadHex =
    "030a11181f262d343b424950575e656c737a81888f969da4abb2b9c0c7ced5dce3eaf1f8ff060d141b222930373e454c535a61686f767d848b"
    "9299a0a7aeb5bcc3cad1d8dfe6edf4fb020910171e252c333a41484f565d646b727980878e959ca3aab1b8bfc6cdd4dbe2e9f0f7fe050c131a"
    "21282f363d444b525960676e757c838a91989fa6adb4bbc2c9d0d7dee5ecf3fa01080f161d242b323940474e555c636a71787f868d949ba2a9"
    "b0b7bec5ccd3dae1e8eff6fd040b121920272e353c434a51585f666d747b828990979ea5acb3bac1c8cfd6dde4ebf2f900070e151c232a3138"
    "3f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9e0e7eef5fc030a11181f262d343b424950575e656c737a81888f969da4abb2b9c0c7"
    "ced5dce3eaf1f8ff060d141b222930373e454c535a61686f767d848b9299a0a7aeb5bcc3cad1d8dfe6edf4fb020910171e252c333a41484f56"
    "5d646b727980878e959ca3aab1b8bfc6cdd4dbe2e9f0f7fe050c131a21282f363d444b525960676e757c838a91989fa6adb4bbc2c9d0d7dee5"
    "ecf3fa01080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3dae1e8eff6fd040b121920272e353c434a51585f666d74"
    "7b828990979ea5acb3bac1c8cfd6dde4ebf2f900070e151c232a31383f464d545b626970777e858c";

inline constexpr VaultVectorRow kVaultRows[] = {
    {
        "base",
        "2011NXR004711\n",
        "2\n",
        "0011322a3b4c\n0011322a3b4d\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        true,
        "3ac085a94ff46ceeff6d0c6402b5795d",
        "729e44fe9bb02e5800d3673f994e4c4e46da233c0eb07c0a",
        "659966c4b2b41b5ecad7e0d4a21db807",
        "CPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU part\t: 0xc09\nCPU revision\t: 1\n",
        "8eda813262d3b37b69f6f102008547e03f6a5e372db1a690dfcc5e1889d39ea0",
        "d9f023a6f6bccf9a7e277e060bdf28a43651d8e905be9dbd1d05b4f23e7d20dc49f3ff59da588678ef5c328bf267092a2b113c6055b621"
        "50fd3abd34026d56443b82832c158a0b98ec8ee755c2135d39632b08fcc562cdb30f732085ee0be50311d2f4130ee507ae24eba656760f"
        "7906a7aa5b69bc621cafb4e0777e980ff0e626409010628101f4680ae3eaddd6b8b2104791ae5f082b364df4ad95626f661328fabe452a"
        "22927634cc650e60db9c7514fead23a4116b80f31da25c896bd4d2988e336ea050ee144168a56b5c7a405ac26fa390cc9b14b9984ea35f"
        "b4bd8cd80b8c99c3a76c25b5fa171646b1fa459cde46bbbd1a1fbc1feac9b960bf3651195143525ada2db1c10089c1bfaaf1553ad781a1"
        "d7780cb74be5bce7b3ea94c2985610bb425d3577a0a25cea5aeab4a48dc57e2449ba5f1e785e9a28f308e5c1f5a5b761bb34b6e041892c"
        "68462e8103d7d2a8de946e38a3cb3c665ace078d9c1f97364ce746798312581a322561de77955703b6469270a1e91e19ddb5afb5d66799"
        "2be5a72ea03b00b6aa1aef28cfdf0908d9d4eecdd0d7ca4aac03d3351255f0090dead0a49deaaa6bb0b10e26e3d86f26178c7a789fe458"
        "ff4c00c4069a9e5799b39d813537e1e137660b76ddb33a98588c49c393d09028a966092847a29ff2b3d5ec4d859866d2b3201570eaa8cb"
        "d8d8390d7ef6da619b98f66280037ec4ed",
    },
    {
        "uppercase_hex",
        "2011NXR004711\n",
        "2\n",
        "0011322A3B4C\n0011322A3B4D\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        true,
        "3ac085a94ff46ceeff6d0c6402b5795d",
        "729e44fe9bb02e5800d3673f994e4c4e46da233c0eb07c0a",
        "659966c4b2b41b5ecad7e0d4a21db807",
        "CPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU part\t: 0xc09\nCPU revision\t: 1\n",
        "8eda813262d3b37b69f6f102008547e03f6a5e372db1a690dfcc5e1889d39ea0",
        "d9f023a6f6bccf9a7e277e060bdf28a43651d8e905be9dbd1d05b4f23e7d20dc49f3ff59da588678ef5c328bf267092a2b113c6055b621"
        "50fd3abd34026d56443b82832c158a0b98ec8ee755c2135d39632b08fcc562cdb30f732085ee0be50311d2f4130ee507ae24eba656760f"
        "7906a7aa5b69bc621cafb4e0777e980ff0e626409010628101f4680ae3eaddd6b8b2104791ae5f082b364df4ad95626f661328fabe452a"
        "22927634cc650e60db9c7514fead23a4116b80f31da25c896bd4d2988e336ea050ee144168a56b5c7a405ac26fa390cc9b14b9984ea35f"
        "b4bd8cd80b8c99c3a76c25b5fa171646b1fa459cde46bbbd1a1fbc1feac9b960bf3651195143525ada2db1c10089c1bfaaf1553ad781a1"
        "d7780cb74be5bce7b3ea94c2985610bb425d3577a0a25cea5aeab4a48dc57e2449ba5f1e785e9a28f308e5c1f5a5b761bb34b6e041892c"
        "68462e8103d7d2a8de946e38a3cb3c665ace078d9c1f97364ce746798312581a322561de77955703b6469270a1e91e19ddb5afb5d66799"
        "2be5a72ea03b00b6aa1aef28cfdf0908d9d4eecdd0d7ca4aac03d3351255f0090dead0a49deaaa6bb0b10e26e3d86f26178c7a789fe458"
        "ff4c00c4069a9e5799b39d813537e1e137660b76ddb33a98588c49c393d09028a966092847a29ff2b3d5ec4d859866d2b3201570eaa8cb"
        "d8d8390d7ef6da619b98f66280037ec4ed",
    },
    {
        "extra_lines",
        "2011NXR004711\n",
        "1\n",
        "0011322a3b4c\n0011322a3b4d\nnot a mac\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        true,
        "3ac085a94ff46ceeff6d0c6402b5795d",
        "729e44fe9bb02e5800d3673f994e4c4e46da233c0eb07c0a",
        "d50d04fa5a9596e8bd257176ae0ad97f",
        "CPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU part\t: 0xc09\nCPU revision\t: 1\n",
        "7320c61c9c53b6a028f3c295f3a49349720568f6cffb9a8ae63a3944ef91d737",
        "7665f7fd41480a561ec404bcc52dffca76aa4f9809a0c99ae1373a55b99e2a3b24022a549050ba9f3ca49da0b86fe17894ee10d754a00b"
        "def2b8e8506593b7facb57c754af98fbbd55b22c0049a7797067b636f2d36e346c132c627f8fdafe8abf7aab330e27a00adb1d5696cd5a"
        "3ac08a190310c6b80fd51fa310dc3b9263aa207a8e215ccff56358dfdc4944657f43d74fd9230cd13781925da93d7141c6ab0b78a201f1"
        "34548f1d916dce06aaafeea361ccc33dfa9bed5ca2dcaed2e59da258e84ec66bca5af978b9bf49787ec1c2e1e5ff18302d14a9df2b6e33"
        "dc14b6275254512f526660174cb35585df5f12efdf613ca37492a75c80f9b92539829fe9711923d72c58d25567cf5e2928b6f534cba18b"
        "ac38e12543da32b573ebd2a5b188ba287d0b1961f003f0ffd608dc637dc0b6027a599fe50c369055e8ea47bff49a9e8b111986f2d85c19"
        "83070f7a81bbb591d44c95a765253b580c89f18d19f52177a7d8f928e3592beee053b464c92790929f116811a00a162ab0e21cf7db08c0"
        "2dc01cbd0239fabec807b4ea41257f31239bbdde489cf74ce4c9806868d0f982d6403d882e7a2c536ea116a920796548ef9bce4ac40360"
        "bd412a66d86bae07e66c2d3b01907ed8e3731e40f2ea76713fa91ff72cd8d6fc26a7575605e59535463313caf4abb438d602956a320e15"
        "7d24f8b95e624926a6c528dd9b06044728",
    },
    {
        "two_processors",
        "2011NXR004711\n",
        "2\n",
        "0011322a3b4c\n0011322a3b4d\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nprocessor\t: 1\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: "
        "50.00\nFeatures\t: half thumb fastmult vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU "
        "architecture: 7\nCPU variant\t: 0x4\nCPU part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada "
        "380/385 (Device Tree)\nRevision\t: 0000\nSerial\t\t: 0000000000000000\n",
        true,
        "3ac085a94ff46ceeff6d0c6402b5795d",
        "729e44fe9bb02e5800d3673f994e4c4e46da233c0eb07c0a",
        "659966c4b2b41b5ecad7e0d4a21db807",
        "CPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU part\t: 0xc09\nCPU revision\t: 1\nCPU "
        "implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU part\t: 0xc09\nCPU revision\t: 1\n",
        "d65c26963de0e3a97b17007cf60600f5bfcb6a082fad4bd476147b60f92af676",
        "ba30d379019c2bc945bfa0ad782c2b150eba05f3cd2d55e428d768c5c8f88f5a11370238e510b656a27b45b0aec1e5873c8adaa8650c3f"
        "df82e36b3d930fb7c18ce014879361b1c60566394b999179755127236b7ce01bf768ffa5f61a42599c945bdb1e6dd9bebe865f73e7c464"
        "12f6b52d18b5b30f4583d2467c5ff0d1b4cf4052afe0b5f03ae506f41f359fb7a1dfade52bd1e9262d87b08fb80cd21858c109e53850e9"
        "a683f886d49321694cc9d533bfddef415858d24c70af30d3098fb24c2613e8252e34d12d12fa5eccdf783c7b61fddb0aa088c4891b5765"
        "83aa9a6cba23482a20d753fbccbd4fb1a2185c821c80974dabc28c62512d7621c079f3d598cf6cec554df059d3fb349e9ac2123a676439"
        "254d602cc636874b235a99b9f05b3ae8e7601d2e7d9fd1187c054c31112a5d233037e3a7a28a48b71cbe41690697ceecf513157987a01f"
        "0c86214efa12c128e6f47803706710f852d168dff7a3d6c1d79ca497d8128b515aa164de0c1c0f074be80aa3d4f3bc4ec0bcc41439d52a"
        "07b0b8b8828b7ce93ee22b2c879c4a8038dc00f03d348b0ea9b186f4b7ba5ed034712a97e5d418430b4909484f633ea1bb012a69dbec06"
        "7e7f359a906af32ca736ff199c77ad88e6f9b41e25686f6ed43ef470441039fc7144e07edb1fbca97ab912da11cc299af96c8b01fdb81a"
        "f58358dedac9a743800c8c0907697f229a",
    },
    {
        "two_keys_on_a_line",
        "2011NXR004711\n",
        "2\n",
        "0011322a3b4c\n0011322a3b4d\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1 (CPU part 0xc09)\n\nHardware\t: Marvell Armada 380/385 (Device "
        "Tree)\nRevision\t: 0000\nSerial\t\t: 0000000000000000\n",
        true,
        "3ac085a94ff46ceeff6d0c6402b5795d",
        "729e44fe9bb02e5800d3673f994e4c4e46da233c0eb07c0a",
        "659966c4b2b41b5ecad7e0d4a21db807",
        "CPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU part\t: 0xc09\nCPU revision\t: 1 (CPU "
        "part 0xc09)\nCPU revision\t: 1 (CPU part 0xc09)\n",
        "ef6bc2061e3ba7da3b2650b1bd9e803fc7a18b864785d67e30dbb30d267482ea",
        "89f86c99cc1ca72f9cc6849f1f8b45c0d0b5f21a16caf7b9ab8cff70fa7b7397791a8b551df79306015efac09df453e4e8fcf32cc7a0dc"
        "bef3f5aa2d66552bf2333d5686123a90c3e027950bee528b90a152d6df0ec4a861d9dcb3c8a5ef4b2cf54bf4d9c77b98fa260d834d7854"
        "d5dd1dd9572a6ad6307957e4630ee0306410802715ea7e15bd6c8988f459aa5ff7970a1ab3afafd275cbaf8420adf58903b344f0482750"
        "d6ea10ec196f66790a3f5703d34c1ee00dc6ee97eb06cb46b171751c430a58d20a6d4750f88aceef265ff5dceee30d37169b5970dbdb06"
        "046f5466c8b08cad07a5305fddceba7d693e57f38df3f49ccb98a91676acfcc4866eadfffb9e8e5c07d7fe7628971833bc19e2ccf44eb0"
        "2245e3a3fec0d71858423654683d5bf7c3669e868a39a1c48a9c362fe4c24dc3097d7845e8a675db89e34eb422d210a0c79e33a0477287"
        "3e1b6eb718ef81b21701d34d1dca7e7633c25a9d98968dd6a84b0587a45cc4980b6d4de13b3aae65ccf3b27dd97e9818d4ea79c1c5df12"
        "02eec4ac3fda681f121083420c958ab43438433d5685de084090cd66ef6074c08fe6b1fcd74d1b5c16f9a2fbabfbd9062cb0b55ebe22b0"
        "839bdc8b13d6803273dd5710289cd68da333a9c619474881fed73937135407709e9e484994e1946a78757b058acb3ef8f8ed12c18a481a"
        "2ba27c40028cd57aa3a028393d71376254",
    },
    {
        "long_serial",
        "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS\n",
        "1\n",
        "0011322a3b4c\n0011322a3b4d\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        true,
        "a8f40b712ee6e230b59c9164ad80722c",
        "bbfeec173a2c9caa150b7b2a63922273084d0e6e0128272e",
        "d50d04fa5a9596e8bd257176ae0ad97f",
        "CPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU part\t: 0xc09\nCPU revision\t: 1\n",
        "f7faef00d5e50f9dbe60047d4c14124c3a95fbf1780b82f199e9b6c1f6c8dddd",
        "66440fd987a0215d038c6800fea3175357fd6a36b7262b12a0143447a8062e81eb94390293f4617639da191fb1471fcdc827b5c54f62f2"
        "79b07d5739df2bbef076ec170bdb5af92dc218702b27dc7909af7e60a0f11e361eebd23e9a2d5e17c2786de5670cedc7fa48e7deb447b8"
        "cf6e7e2c4b68114bd25a553b940b4bcc435caa4df76b96da4232baf826f9fc193125a4541a72bf22b42f451cabcca27653c967bae804d6"
        "4ce1b57f70953d106780518eb7d2d2fb92398440d336903fba69a184ed7445bc10b2f592eade532c60529e3e87dd5ea83b93f0ac2edf0e"
        "bfe9e551059fc8fa13f713d8ba5d0b65f7d1181faad9133b3c1f2d706e95f733a928cf89420403d5fa031102cf1e2aacfa7cad63893d2e"
        "ea67365efbd8fdf36194106cc8455a7a77c0f4b1eb468a34a598b8ca573de2e3b3ba1950c66c5bffe5e27323551c288708b70278c6c8ee"
        "741780f5ef54bc6cf77aaf4f1ac94aadcb56b77b7e107aec5e5b6cd1e3dc87f50d6d960626939c89ac696ebb82d21ca9a3571be05e7836"
        "7b4fc268ccca8ca66e803d23387b9db1d56246cc50eb804d007a36a2482a7c10ee2aadf3c3252535ed944b7d28f621c9babfc35c9f3947"
        "05bb42b5604df90ee23cf06dbf86aa061b5cfdeea8a5314deb48a790a478dcb73f1e5fa1bc55c6a369a66a2a99c53f2b1cce798eedb144"
        "4918a5f911658b376d6655c185e09b547a",
    },
    {
        "count_0",
        "2011NXR004711\n",
        "0\n",
        "0011322a3b4c\n0011322a3b4d\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        false,
        "",
        "",
        "",
        "",
        "",
        "",
    },
    {
        "count_65536",
        "2011NXR004711\n",
        "65536\n",
        "0011322a3b4c\n0011322a3b4d\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        false,
        "",
        "",
        "",
        "",
        "",
        "",
    },
    {
        "count_abc",
        "2011NXR004711\n",
        "abc\n",
        "0011322a3b4c\n0011322a3b4d\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        false,
        "",
        "",
        "",
        "",
        "",
        "",
    },
    {
        "mac_11_digits",
        "2011NXR004711\n",
        "2\n",
        "0011322a3b4\n0011322a3b4d\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        false,
        "",
        "",
        "",
        "",
        "",
        "",
    },
    {
        "mac_13_digits",
        "2011NXR004711\n",
        "2\n",
        "0011322a3b4c\n0011322a3b4d1\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        false,
        "",
        "",
        "",
        "",
        "",
        "",
    },
    {
        "mac_not_hex",
        "2011NXR004711\n",
        "2\n",
        "0011322a3b4c\n0011322a3b4g\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        false,
        "",
        "",
        "",
        "",
        "",
        "",
    },
    {
        "no_final_newline",
        "2011NXR004711\n",
        "2\n",
        "0011322a3b4c\n0011322a3b4d",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        false,
        "",
        "",
        "",
        "",
        "",
        "",
    },
    {
        "fewer_lines_than_count",
        "2011NXR004711\n",
        "3\n",
        "0011322a3b4c\n0011322a3b4d\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        false,
        "",
        "",
        "",
        "",
        "",
        "",
    },
    {
        "no_serial",
        nullptr,
        "2\n",
        "0011322a3b4c\n0011322a3b4d\n",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 1 (v7l)\nBogoMIPS\t: 50.00\nFeatures\t: half thumb fastmult "
        "vfp edsp neon vfpv3 tls vfpd32 \nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\nCPU "
        "part\t: 0xc09\nCPU revision\t: 1\n\nHardware\t: Marvell Armada 380/385 (Device Tree)\nRevision\t: "
        "0000\nSerial\t\t: 0000000000000000\n",
        false,
        "",
        "",
        "",
        "",
        "",
        "",
    },
};
