# kiv_add_version_note(target DESCRIPTION text [VERSION a.b.c.d] [LANGUAGE code])
# Placeholder until the version note is written; see FileVersion.
function(kiv_add_version_note target)
endfunction()
