# bash completion for korvatune: commands, their options, .kvt modules, output names.
_korvatune() {
  local cur prev command
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  command=${COMP_WORDS[1]}

  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "info render play help --help --version" -- "$cur"))
    return
  fi

  local options
  case $command in
    info) options="--json --help" ;;
    render)
      options="-o --output --output-dir --format -j --jobs --all-songs --song --loops --fade
               --start --frames --seconds --request --rate --volume --max-seconds -q --quiet
               --help" ;;
    play)
      options="--song --all-songs --loops --loop --volume --shuffle --repeat --start --rows --rate
               --device --list-devices -q --quiet --help" ;;
    help) COMPREPLY=($(compgen -W "info render play" -- "$cur")); return ;;
    *) return ;;
  esac

  # File names are split at newlines only, so a name with spaces stays one offer.
  case $prev in
    -o|--output)
      local IFS=$'\n'
      COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null || true; return ;;
    --output-dir)
      local IFS=$'\n'
      COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames 2>/dev/null || true; return ;;
    --format)
      COMPREPLY=($(compgen -W "wav flac ogg opus mp3 aiff w64 raw" -- "$cur")); return ;;
    --repeat)
      COMPREPLY=($(compgen -W "one all" -- "$cur")); return ;;
    -j|--jobs|--song|--loops|--fade|--start|--frames|--seconds|--request|--rate|--volume|--max-seconds|--device)
      return ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  # Modules: .kvt files in any case, and folders to walk into.
  local IFS=$'\n'
  COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.[kK][vV][tT]' -- "$cur"))
  compopt -o filenames 2>/dev/null || true
}
complete -F _korvatune korvatune
