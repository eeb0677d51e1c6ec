
#!/bin/sh
echo provisioning

