# The simulated phone on the USB bus, for the stand-ins that describe it
# (sourced by ioreg and networksetup). Linux has no phone on USB here, so
# the phone is the file "simulated-phone.conf" beside the calling tool,
# written by whoever simulates one; no file, no phone. Its lines:
#   name=iPhone                       the USB product name (default iPhone)
#   udid=00008030-001A2B3C4D5E6F70    24 or 40 hexadecimal digits, dashes allowed
#   interface=en5                     the phone's USB network interface (default en5)
# Blank lines and lines starting with "#" are skipped; anything else is
# refused. The file is read, never run.
#
# read_simulated_phone DIRECTORY: 0 with phone_name, phone_udid (without
# dashes) and phone_interface set; 1 when there is no phone; 2, with a
# message on standard error, when the file is malformed.
read_simulated_phone() {
  local file="$1/simulated-phone.conf" number=0 line key value
  phone_name=iPhone phone_udid= phone_interface=en5
  [ -e "$file" ] || return 1
  [ -r "$file" ] || { echo "${0##*/}: $file cannot be read" >&2; return 2; }
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    [[ "$line" =~ ^[[:space:]]*(#.*)?$ ]] && continue
    key=${line%%=*} value=${line#*=}
    if [ "$key" = "$line" ]; then
      echo "${0##*/}: $file line $number is not key=value" >&2
      return 2
    fi
    case "$key" in
      name)
        [[ "$value" =~ ^[[:print:]]{1,64}$ ]] || { echo "${0##*/}: $file line $number: name must be 1 to 64 printable characters" >&2; return 2; }
        phone_name=$value ;;
      udid)
        value=${value//-/}
        [[ "$value" =~ ^[0-9A-Fa-f]{24}$|^[0-9A-Fa-f]{40}$ ]] || { echo "${0##*/}: $file line $number: udid must be 24 or 40 hexadecimal digits" >&2; return 2; }
        phone_udid=$value ;;
      interface)
        [[ "$value" =~ ^en[0-9]+$ ]] || { echo "${0##*/}: $file line $number: interface must be en followed by digits" >&2; return 2; }
        phone_interface=$value ;;
      *) echo "${0##*/}: $file line $number: unknown key $key" >&2; return 2 ;;
    esac
  done < "$file"
  [ -n "$phone_udid" ] || { echo "${0##*/}: $file names no udid" >&2; return 2; }
  return 0
}
